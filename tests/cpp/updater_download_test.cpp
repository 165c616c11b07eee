// Saving a downloaded body: the one path the installer and the speech model downloads share.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "asr/model_files.h"
#include "platform/download.h"
#include "platform/fake/http.h"
#include "sweep_tracer.h"
#include "updater/updater.h"

namespace {

namespace fs = std::filesystem;
using platform::fake::ScriptedResponse;

std::string read(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Wraps a scripted reply in the fake client so save_body gets a real Response; the handler ignores
// the request and returns the same script, and value() assumes the send succeeds.
std::unique_ptr<platform::http::Response> respond(ScriptedResponse r) {
    platform::fake::HttpClient client([r](const platform::http::Request&) -> base::Result<ScriptedResponse> { return r; });
    return std::move(client.send({}).value());
}

// Each test gets its own mkdtemp folder, removed with everything in it afterwards; downloads go to
// tmp/d.
class SaveBody : public ::testing::Test {
protected:
    fs::path tmp;
    void SetUp() override {
        char pattern[] = "/tmp/mewlark-download-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        tmp = pattern;
    }
    void TearDown() override { fs::remove_all(tmp); }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(tmp / "d")) out.push_back(e.path().filename());
        std::sort(out.begin(), out.end());
        return out;
    }
};

// Two downloads of one name at once never write into each other's file: each finishes whole.
TEST_F(SaveBody, EachDownloadWritesAPartialFileOfItsOwn) {
    // With UserOnly, the finished file is checked at the end to have mode 0600.
    auto folder = platform::DownloadFolder::open(tmp / "d", platform::DownloadFolder::Owner::UserOnly);
    ASSERT_TRUE(folder) << folder.error();
    auto first = respond({200, 8, {std::string("AAAA"), std::string("aaaa")}});
    auto second = respond({200, 8, {std::string("BBBB"), std::string("bbbb")}});
    std::vector<std::string> seen_while_both_ran;
    platform::SaveChecks checks;
    // Once the first save has written its 4-byte first piece, a second save of the same name runs
    // inside this callback, so both are under way at once on one thread.
    checks.progress = [&](uint64_t downloaded, uint64_t) {
        if (downloaded != 4) return;
        platform::SaveChecks inner;
        inner.progress = [&](uint64_t, uint64_t) { seen_while_both_ran = names(); };
        auto saved = platform::save_body(*second, *folder, "file", inner);
        ASSERT_FALSE(saved.error) << saved.error->text;
        // The inner save finishes first and puts BBBBbbbb at file; the outer one then replaces it
        // with AAAAaaaa.
        EXPECT_EQ(read(tmp / "d/file"), "BBBBbbbb");
    };
    auto saved = platform::save_body(*first, *folder, "file", checks);
    ASSERT_FALSE(saved.error) << saved.error->text;
    EXPECT_EQ(read(tmp / "d/file"), "AAAAaaaa");
    EXPECT_EQ(names(), std::vector<std::string>{"file"});
    // Two names, both file.<something>.part and neither of them file, show each save writes its
    // own partial file and the final name appears only at the end.
    ASSERT_EQ(seen_while_both_ran.size(), 2u);
    for (const auto& n : seen_while_both_ran) EXPECT_TRUE(n.starts_with("file.") && n.ends_with(".part")) << n;
    struct stat st {};
    ASSERT_EQ(::stat((tmp / "d/file").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Whatever stops a download, its partial file goes and an older file of the name stays.
TEST_F(SaveBody, AFailureLeavesOnlyWhatWasThereBefore) {
    auto folder = platform::DownloadFolder::open(tmp / "d", platform::DownloadFolder::Owner::Any);
    ASSERT_TRUE(folder) << folder.error();
    // An older file of the name, which every failure must leave as it is.
    std::ofstream(tmp / "d/file") << "old";
    // Shorter and longer send 4 bytes against 8 and 2 announced; the refused rows rely on the
    // checks set below.
    const struct {
        const char* name;
        ScriptedResponse reply;
        platform::SaveFailure kind;
    } rows[] = {
        {"read error", {200, 8, {std::string("AAAA"), base::Error{"reset"}}}, platform::SaveFailure::Read},
        {"stalled", {200, 8, {std::string("AAAA"), platform::http::Error(base::err("slow"), platform::http::Failure::Stalled)}},
         platform::SaveFailure::Stalled},
        {"shorter than announced", {200, 8, {std::string("AAAA")}}, platform::SaveFailure::Length},
        {"longer than announced", {200, 2, {std::string("AAAA")}}, platform::SaveFailure::Length},
        {"end unknown", {200, std::nullopt, {std::string("AAAA")}, false}, platform::SaveFailure::Unframed},
        {"a piece refused", {200, std::nullopt, {std::string("AA"), std::string("no")}}, platform::SaveFailure::Refused},
        {"the whole refused", {200, std::nullopt, {std::string("AAAA"), std::string("zz")}}, platform::SaveFailure::Refused},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto response = respond(row.reply);
        platform::SaveChecks checks;
        // Refuses any piece that is exactly no, as sent second in the piece-refused row.
        checks.piece = [](std::string_view piece, uint64_t) -> base::Result<void> {
            if (piece == "no") return base::err("refused piece");
            return {};
        };
        // Reads the last two bytes through the file's descriptor: in the whole-refused row, the 6
        // bytes AAAAzz end in zz at offset 4, so the file is refused.
        checks.whole = [](int fd, uint64_t size) -> base::Result<void> {
            std::string last(2, '\0');
            if (::pread(fd, last.data(), 2, static_cast<off_t>(size - 2)) != 2 || last == "zz") return base::err("refused file");
            return {};
        };
        auto saved = platform::save_body(*response, *folder, "file", checks);
        ASSERT_TRUE(saved.error);
        EXPECT_EQ(saved.error->kind, row.kind) << saved.error->text;
        // After each failure only file remains, still holding old, so no partial file lasts into
        // the next row.
        EXPECT_EQ(names(), std::vector<std::string>{"file"});
        EXPECT_EQ(read(tmp / "d/file"), "old");
    }
}

// At the next start nothing is left of installers (used, refused or cut off by a kill) nor of the
// speech model's killed downloads; the model itself and what is not ours stay.
TEST_F(SaveBody, TheNextStartRemovesWhatDownloadsLeft) {
    const fs::path cache = tmp / "cache", updates = cache / "updates", model = tmp / "data/models/sense-voice";
    fs::create_directories(updates / "a folder");
    fs::create_directories(model);
    fs::create_directories(tmp / "elsewhere");
    std::ofstream(tmp / "elsewhere/keep.part") << "not ours";
    for (const char* name : {"model.int8.onnx", "tokens.txt", "model.int8.onnx.0f0f0f.part", "tokens.txt.part"})
        std::ofstream(model / name) << "x";
    // A link from the model folder to elsewhere: the sweep removes model part files without
    // following it, so keep.part survives.
    fs::create_symlink(tmp / "elsewhere", model / "elsewhere");
    // A download of another running instance, under way: it stays.
    auto folder = platform::DownloadFolder::open(updates, platform::DownloadFolder::Owner::UserOnly);
    ASSERT_TRUE(folder) << folder.error();
    std::vector<std::string> seen_while_running;
    platform::SaveChecks checks;
    // The first progress call sweeps as a starting instance would, then records the folder; later
    // calls do nothing.
    checks.progress = [&](uint64_t, uint64_t) {
        if (!seen_while_running.empty()) return;
        mewlark::updater::remove_leftover_downloads(cache);
        for (const auto& e : fs::directory_iterator(updates)) seen_while_running.push_back(e.path().filename());
    };
    auto response = respond({200, 4, {std::string("ab"), std::string("cd")}});
    auto saved = platform::save_body(*response, *folder, "Mewlark_0.16.0_x86_64-linux", checks);
    ASSERT_FALSE(saved.error) << saved.error->text;
    // Two entries: the running download's partial file, kept, and the subfolder.
    ASSERT_EQ(seen_while_running.size(), 2u);
    std::sort(seen_while_running.begin(), seen_while_running.end());
    EXPECT_TRUE(seen_while_running[0].starts_with("Mewlark_0.16.0_x86_64-linux.") && seen_while_running[0].ends_with(".part"))
        << seen_while_running[0];
    EXPECT_EQ(seen_while_running[1], "a folder");
    // Releasing the held file lets the next sweep remove the finished installer like a used one.
    saved.file = platform::HeldFile();  // done with it: the file is not held any more
    // What a used installer, a killed download and a planted link leave.
    for (const char* name : {"Mewlark_0.14.0_x86_64-linux", "Mewlark_0.15.0_x86_64-linux.1a2b3c.part"})
        std::ofstream(updates / name) << "x";
    // link.part points at a file outside the folder; removing it must remove the link, not
    // keep.part.
    fs::create_symlink(tmp / "elsewhere/keep.part", updates / "link.part");

    mewlark::updater::remove_leftover_downloads(cache);
    mewlark::asr::remove_partial_downloads(tmp / "data");

    auto listing = [](const fs::path& dir) {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename());
        std::sort(out.begin(), out.end());
        return out;
    };
    // Only the subfolder stays: the finished 0.16.0 file, the used 0.14.0 installer, the killed
    // part and the link are gone.
    EXPECT_EQ(listing(updates), std::vector<std::string>{"a folder"});
    // Both .part files go; the model files and the link stay.
    EXPECT_EQ(listing(model), (std::vector<std::string>{"elsewhere", "model.int8.onnx", "tokens.txt"}));
    EXPECT_EQ(listing(tmp / "elsewhere"), std::vector<std::string>{"keep.part"});

    // A download folder that is a link is not ours to empty; a missing one is left missing.
    fs::remove_all(updates);
    // updates is now a link to elsewhere, and the sweep must leave its target's contents.
    fs::create_directory_symlink(tmp / "elsewhere", updates);
    mewlark::updater::remove_leftover_downloads(cache);
    EXPECT_EQ(listing(tmp / "elsewhere"), std::vector<std::string>{"keep.part"});
    mewlark::updater::remove_leftover_downloads(tmp / "nothing");
    mewlark::asr::remove_partial_downloads(tmp / "nothing");
    EXPECT_FALSE(fs::exists(tmp / "nothing"));
}

// Another instance that starts at any moment of a download sweeps the folder as it starts: it never
// takes the file from under the download, from its making to the end of its checks and beyond, for
// as long as the saved file is held.
TEST_F(SaveBody, AStartAtAnyMomentLeavesTheDownloadAlone) {
    const fs::path cache = tmp / "cache", updates = cache / "updates";
    auto folder = platform::DownloadFolder::open(updates, platform::DownloadFolder::Owner::UserOnly);
    ASSERT_TRUE(folder) << folder.error();
    int sweeps = 0;
    // The save runs in a traced child, and the sweep runs at each of its system call stops; the
    // child's exit code tells which check failed.
    auto code = mewlark::test::run_swept(
        [&] {
            auto response = respond({200, 6, {std::string("ab"), std::string("cd"), std::string("ef")}});
            platform::SaveChecks checks;
            // A whole check that always passes keeps the check stage inside the swept window.
            checks.whole = [](int, uint64_t) -> base::Result<void> { return {}; };
            auto saved = platform::save_body(*response, *folder, "Mewlark_0.16.0_x86_64-linux", checks);
            if (saved.error) {
                std::fprintf(stderr, "%s\n", saved.error->text.c_str());
                return 1;
            }
            char got[7] = {};
            // The held descriptor must still read the whole body.
            if (::pread(saved.file.fd(), got, 6, 0) != 6 || std::string(got) != "abcdef") return 2;
            // The file must still be at its final name after every sweep while it is held.
            return read(updates / "Mewlark_0.16.0_x86_64-linux") == "abcdef" ? 0 : 3;
        },
        [&] {
            ++sweeps;
            mewlark::updater::remove_leftover_downloads(cache);
        });
    // run_swept gives nothing when tracing is not allowed, so the test is skipped rather than
    // failed.
    if (!code) GTEST_SKIP() << "this system does not let a test trace its child";
    EXPECT_EQ(*code, 0) << "1: the save failed (above), 2: the held file is not the body, 3: the file is gone";
    // More than ten sweeps shows the child really was stopped and swept at its system calls.
    EXPECT_GT(sweeps, 10);
}

}  // namespace
