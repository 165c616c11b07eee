/*
 * Locates the sherpa-onnx C API shared library, opens it with dlopen and checks its release. It
 * then resolves the offline-recognizer functions into a SherpaLibrary table and wraps a created
 * SenseVoice recognizer behind the Recognizer interface. The factory at the end runs the chain for
 * each listening: library path, then load_sherpa, then make_sherpa_recognizer. Each
 * SherpaRecognizer holds the table by shared_ptr, so the table outlives every recognizer made from
 * it.
 */
#include "asr/sherpa_recognizer.h"

#include <dlfcn.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "asr/asr_texts.h"
#include "asr/sherpa_api.h"
#include "platform/paths.h"

#ifndef MEWLARK_SHERPA_DIR
// Fallbacks when the build defines none. With an empty build folder, fs::equivalent fails into its
// error code and returns false, so only an empty exe path picks the source copy.
#define MEWLARK_SHERPA_DIR "third_party/sherpa-onnx"
#endif
#ifndef MEWLARK_BUILD_DIR
#define MEWLARK_BUILD_DIR ""
#endif
#ifndef MEWLARK_INSTALL_LIBDIR
#define MEWLARK_INSTALL_LIBDIR "lib/mewlark"
#endif

namespace mewlark::asr {

namespace fs = std::filesystem;

// Filled by load_sherpa, which returns it only once all eight pointers have resolved, so callers
// call them unchecked.
class SherpaLibrary {
public:
    sherpa::CreateOfflineRecognizerFn create_recognizer = nullptr;
    sherpa::DestroyOfflineRecognizerFn destroy_recognizer = nullptr;
    sherpa::CreateOfflineStreamFn create_stream = nullptr;
    sherpa::DestroyOfflineStreamFn destroy_stream = nullptr;
    sherpa::AcceptWaveformOfflineFn accept_waveform = nullptr;
    sherpa::DecodeOfflineStreamFn decode_stream = nullptr;
    sherpa::GetOfflineStreamResultFn get_result = nullptr;
    sherpa::DestroyOfflineRecognizerResultFn destroy_result = nullptr;
};

namespace {

constexpr char kLibraryFile[] = "libsherpa-onnx-c-api.so";

// A missing symbol leaves out null and returns false; the cast gives the untyped dlsym result its
// function type.
template <class Fn>
bool resolve(void* handle, const char* name, Fn& out) {
    out = reinterpret_cast<Fn>(dlsym(handle, name));
    return out != nullptr;
}

// Owns rec_, which is destroyed through the same table that created it.
class SherpaRecognizer : public Recognizer {
public:
    SherpaRecognizer(std::shared_ptr<SherpaLibrary> lib, const sherpa::OfflineRecognizer* rec)
        : lib_(std::move(lib)), rec_(rec) {}
    ~SherpaRecognizer() override { lib_->destroy_recognizer(rec_); }

    std::string recognize(const std::vector<float>& samples) override {
        const sherpa::OfflineStream* stream = lib_->create_stream(rec_);
        if (!stream) return {};
        // The library takes an int32 count, so longer input is cut to INT32_MAX samples instead of
        // wrapping; at 16000 samples a second that is about 37 hours.
        const auto n = static_cast<int32_t>(std::min<std::size_t>(samples.size(), INT32_MAX));
        // The rate must match feat_config's 16000; callers resample with to_16k first.
        lib_->accept_waveform(stream, 16000, samples.data(), n);
        lib_->decode_stream(rec_, stream);
        const sherpa::OfflineRecognizerResult* result = lib_->get_result(stream);
        // Copied before destroy_result, since text points into the result record; a null result or
        // null text gives an empty string.
        std::string text = result && result->text ? result->text : "";
        if (result) lib_->destroy_result(result);
        lib_->destroy_stream(stream);
        return text;
    }

private:
    std::shared_ptr<SherpaLibrary> lib_;
    const sherpa::OfflineRecognizer* rec_;
};

}  // namespace

// Checks run in order: open, the two version functions, release match, and only then the
// recognizer functions. No configuration record reaches the library unless the release matched.
base::Result<std::shared_ptr<SherpaLibrary>> load_sherpa(const fs::path& so_path) {
    // Never closed: the inference runtime it pulls in does not expect to be unloaded.
    void* h = dlopen(so_path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) return base::err(std::string("sherpa-onnx library unavailable: ") + dlerror());

    sherpa::GetVersionStrFn version = nullptr;
    sherpa::GetGitSha1Fn sha1 = nullptr;
    if (!resolve(h, "SherpaOnnxGetVersionStr", version) || !resolve(h, "SherpaOnnxGetGitSha1", sha1))
        return base::err(so_path.string() + " is not the sherpa-onnx C API library (no version functions)");
    // Each function is called twice; a null return becomes an empty string, which never equals the
    // pinned values.
    const std::string v = version() ? version() : "";
    const std::string s = sha1() ? sha1() : "";
    // Another release may lay the configuration records out differently: refuse it before any call.
    if (v != sherpa::kPinnedVersion || s != sherpa::kPinnedGitSha1)
        return base::err("sherpa-onnx " + v + " (" + s + ") is not the expected release " +
                          sherpa::kPinnedVersion + " (" + sherpa::kPinnedGitSha1 + ")");

    auto lib = std::make_shared<SherpaLibrary>();
    const bool ok = resolve(h, "SherpaOnnxCreateOfflineRecognizer", lib->create_recognizer) &&
                    resolve(h, "SherpaOnnxDestroyOfflineRecognizer", lib->destroy_recognizer) &&
                    resolve(h, "SherpaOnnxCreateOfflineStream", lib->create_stream) &&
                    resolve(h, "SherpaOnnxDestroyOfflineStream", lib->destroy_stream) &&
                    resolve(h, "SherpaOnnxAcceptWaveformOffline", lib->accept_waveform) &&
                    resolve(h, "SherpaOnnxDecodeOfflineStream", lib->decode_stream) &&
                    resolve(h, "SherpaOnnxGetOfflineStreamResult", lib->get_result) &&
                    resolve(h, "SherpaOnnxDestroyOfflineRecognizerResult", lib->destroy_result);
    if (!ok) return base::err(so_path.string() + " lacks part of the sherpa-onnx offline recognizer API");
    return lib;
}

fs::path sherpa_library_for(const fs::path& exe, const fs::path& build_dir, const fs::path& source_copy_dir,
                            const fs::path& install_libdir) {
    std::error_code ec;
    // Only the program in the build folder may reach into the sources: an installed one stands alone.
    if (exe.empty() || fs::equivalent(exe.parent_path(), build_dir, ec)) return source_copy_dir / kLibraryFile;
    // Example: exe /opt/x/bin/prog with install_libdir lib/mewlark gives
    // /opt/x/lib/mewlark/libsherpa-onnx-c-api.so.
    return exe.parent_path().parent_path() / install_libdir / kLibraryFile;
}

fs::path sherpa_library_path() {
    // A set but empty variable is ignored.
    if (const char* env = std::getenv("MEWLARK_SHERPA_LIB"); env && *env) return env;
    return sherpa_library_for(platform::executable_path(), MEWLARK_BUILD_DIR, MEWLARK_SHERPA_DIR,
                              MEWLARK_INSTALL_LIBDIR);
}

sherpa::OfflineRecognizerConfig sense_voice_config(const std::string& model, const std::string& tokens) {
    // Zero-initialized so that every unused model slot is null or zero; the library treats those
    // as unset.
    sherpa::OfflineRecognizerConfig config{};  // everything else zero: the library's defaults
    config.feat_config.sample_rate = 16000;
    config.feat_config.feature_dim = 80;
    config.model_config.sense_voice.model = model.c_str();
    config.model_config.sense_voice.language = kLanguageAuto;
    config.model_config.sense_voice.use_itn = 1;
    config.model_config.tokens = tokens.c_str();
    config.model_config.num_threads = 1;
    config.model_config.debug = 0;
    config.model_config.provider = kProviderCpu;
    return config;
}

base::Result<std::unique_ptr<Recognizer>> make_sherpa_recognizer(std::shared_ptr<SherpaLibrary> lib,
                                                                  const ListenFiles& files) {
    // The library copies what it needs; these copies end with this call.
    const std::string model = files.model.string();
    const std::string tokens = files.tokens.string();
    const sherpa::OfflineRecognizerConfig config = sense_voice_config(model, tokens);
    // Null means the library refused the files or configuration; its reason is not passed back.
    const sherpa::OfflineRecognizer* rec = lib->create_recognizer(&config);
    if (!rec) return base::err(kCreateRecognizerFailed);
    return std::unique_ptr<Recognizer>(new SherpaRecognizer(std::move(lib), rec));
}

RecognizerFactory sherpa_recognizer_factory() {
    // dlopen of an already loaded path returns the same handle, so each call resolves against one
    // library.
    return [](const ListenFiles& files) -> base::Result<std::unique_ptr<Recognizer>> {
        auto lib = load_sherpa(sherpa_library_path());
        if (!lib) return base::err(lib.error());
        return make_sherpa_recognizer(lib.value(), files);
    };
}

}  // namespace mewlark::asr
