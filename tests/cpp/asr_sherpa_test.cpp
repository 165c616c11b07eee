// sherpa-onnx opened for real: the pinned release loads and refuses a model that is not there;
// another release, or no library at all, is refused before any call into it.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>

#include "asr/sherpa_recognizer.h"
#include "platform/fake/audio_capture.h"
#include "shell/json.h"

namespace mewlark::asr {
namespace {

namespace fs = std::filesystem;

const fs::path kInstalled = fs::path(MEWLARK_SOURCE_DIR) / "third_party/sherpa-onnx/libsherpa-onnx-c-api.so";

TEST(AsrSherpa, PinnedReleaseLoadsAndFailsToCreateWithoutAModel) {
    ASSERT_TRUE(fs::exists(kInstalled)) << kInstalled << " is missing: scripts/install-deps installs it";
    auto lib = load_sherpa(kInstalled);
    ASSERT_TRUE(lib) << lib.error();
    const fs::path nowhere = fs::temp_directory_path() / "asr-no-model";
    auto rec = make_sherpa_recognizer(lib.value(), ListenFiles{nowhere / "model.int8.onnx", nowhere / "tokens.txt"});
    ASSERT_FALSE(rec);
    EXPECT_EQ(rec.error(), "Failed to create recognizer");
}

// The library prints the configuration it read when debug is on: every member we set must show up
// in its own place, and the members we leave zero at the library's defaults.
TEST(AsrSherpa, TheLibraryReadsTheConfigurationWhereItIsWritten) {
    ASSERT_TRUE(fs::exists(kInstalled));
    void* h = dlopen(kInstalled.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(h, nullptr) << dlerror();
    auto create = reinterpret_cast<sherpa::CreateOfflineRecognizerFn>(dlsym(h, "SherpaOnnxCreateOfflineRecognizer"));
    ASSERT_NE(create, nullptr);
    const std::string model = "/nowhere/m.onnx", tokens = "/nowhere/t.txt";
    sherpa::OfflineRecognizerConfig config = sense_voice_config(model, tokens);
    config.model_config.debug = 1;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(create(&config), nullptr);
    const std::string printed = ::testing::internal::GetCapturedStderr();
    for (const char* part : {
             "sampling_rate=16000, feature_dim=80",
             "sense_voice=OfflineSenseVoiceModelConfig(model=\"/nowhere/m.onnx\", language=\"auto\", use_itn=True)",
             "tokens=\"/nowhere/t.txt\", num_threads=1, debug=True, provider=\"cpu\", model_type=\"\"",
             "whisper=OfflineWhisperModelConfig(encoder=\"\", decoder=\"\", language=\"\"",
             "lm_config=OfflineLMConfig(model=\"\"",
             "OfflineCtcFstDecoderConfig(graph=\"\"",
             "decoding_method=\"greedy_search\"",
             "hr=HomophoneReplacerConfig(lexicon=\"\", rule_fsts=\"\")",
         })
        EXPECT_NE(printed.find(part), std::string::npos) << part << "\n" << printed;
    EXPECT_EQ(printed.find("Errors in fst_decoder"), std::string::npos) << printed;
}

TEST(AsrSherpa, WorkerReportsTheRecognizerErrorFromTheRealLibrary) {
    ASSERT_TRUE(fs::exists(kInstalled));
    ::setenv("MEWLARK_SHERPA_LIB", kInstalled.c_str(), 1);
    std::vector<std::string> states;
    WorkerIo io;
    io.make_recognizer = sherpa_recognizer_factory();
    io.make_host = [] {
        return std::make_unique<platform::fake::AudioHost>(platform::fake::AudioScript{},
                                                           std::make_shared<platform::fake::AudioLine>());
    };
    io.emit = [&](const std::string& e, const std::string& p) {
        if (e == "asr-state") states.push_back(shell::Json::parse(p).get<std::string>());
    };
    io.sleep = [](std::chrono::milliseconds) { ADD_FAILURE() << "no cycle should run"; };
    auto running = std::make_shared<std::atomic<bool>>(true);
    speech_worker(ListenFiles{"/nonexistent/model.int8.onnx", "/nonexistent/tokens.txt"}, running,
                  std::make_shared<std::atomic<bool>>(false), io);
    ::unsetenv("MEWLARK_SHERPA_LIB");
    EXPECT_EQ(states, (std::vector<std::string>{"listening", "error: 识别器初始化: Failed to create recognizer",
                                                "stopped"}));
    EXPECT_FALSE(running->load());
}

TEST(AsrSherpa, OtherReleasesAndMissingLibrariesAreRefused) {
    auto other = load_sherpa(MEWLARK_OTHER_SHERPA);
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error(), "sherpa-onnx 1.12.20 (6982b86c) is not the expected release 2.0.3 (38016c6e)");

    auto missing = load_sherpa("/nonexistent/libsherpa-onnx-c-api.so");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().rfind("sherpa-onnx library unavailable: ", 0), 0u) << missing.error();

    // A library without the version functions at all is no sherpa-onnx.
    auto stranger = load_sherpa("libz.so.1");
    ASSERT_FALSE(stranger);
    EXPECT_NE(stranger.error().find("is not the sherpa-onnx C API library"), std::string::npos) << stranger.error();
}

TEST(AsrSherpa, LibraryIsLookedUpFromTheEnvironmentFirst) {
    ::setenv("MEWLARK_SHERPA_LIB", "/opt/x/libsherpa-onnx-c-api.so", 1);
    EXPECT_EQ(sherpa_library_path(), fs::path("/opt/x/libsherpa-onnx-c-api.so"));
    ::unsetenv("MEWLARK_SHERPA_LIB");
    EXPECT_EQ(sherpa_library_path().filename(), "libsherpa-onnx-c-api.so");
    // This test program lives in the build folder: it gets the copy next to the sources.
    EXPECT_TRUE(fs::equivalent(sherpa_library_path(), kInstalled)) << sherpa_library_path();
}

// A program in the build folder (by any path to it) reaches into the sources; any other program
// file only into the install beside its own bin/, never the build's copy.
TEST(AsrSherpa, LibraryBelongsToTheProgramFile) {
    const fs::path root = fs::temp_directory_path() / ("mewlark-lib-lookup-" + std::to_string(::getpid()));
    fs::remove_all(root);
    const fs::path build = root / "src" / "build";
    fs::create_directories(build);
    fs::create_directories(root / "other" / "build");
    fs::create_directory_symlink(build, root / "link");
    const fs::path copy = root / "src" / "third_party" / "sherpa-onnx";
    const fs::path so = "libsherpa-onnx-c-api.so";
    const std::pair<fs::path, fs::path> cases[] = {
        {build / "mewlark", copy / so},
        {root / "link" / "mewlark", copy / so},
        {root / "src" / "build" / "." / "mewlark", copy / so},
        {root / "other" / "build" / "mewlark", root / "other" / "lib/mewlark" / so},
        {"/home/u/.local/bin/mewlark", "/home/u/.local/lib/mewlark" / so},
        {"/usr/local/bin/mewlark", "/usr/local/lib/mewlark" / so},
        {"/opt/with space/bin/mewlark", "/opt/with space/lib/mewlark" / so},
        {"", copy / so},  // the system would not say where the program is
    };
    for (const auto& [exe, want] : cases) EXPECT_EQ(sherpa_library_for(exe, build, copy, "lib/mewlark"), want) << exe;
    fs::remove_all(root);
}

}  // namespace
}  // namespace mewlark::asr
