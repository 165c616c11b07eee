// The newer program's side of an update: it puts itself in place of the installed program while the
// old one runs, tells it, waits for it to end and becomes the installed program; when it fails
// before telling, the old program stays.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>

#include "platform/fake/installer.h"
#include "updater/replace.h"

namespace mewlark {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

TEST(UpdateStart, OnlyTheThreeSwitchesInTheirOrder) {
    auto is = [](std::vector<std::string> args) {
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        return updater::is_update_start(static_cast<int>(argv.size()), argv.data());
    };
    EXPECT_TRUE(is({"mewlark", "/P", "/UPDATE", "/R"}));
    EXPECT_FALSE(is({"mewlark"}));
    EXPECT_FALSE(is({"mewlark", "/P", "/UPDATE"}));
    EXPECT_FALSE(is({"mewlark", "/R", "/UPDATE", "/P"}));
    EXPECT_FALSE(is({"mewlark", "/p", "/update", "/r"}));
    EXPECT_FALSE(is({"mewlark", "/P", "/UPDATE", "/R", "more"}));
}

struct ReplaceRun {
    platform::fake::UpdateHandover handover;
    std::vector<std::string> reported;
    int code = -1;
    void run() {
        code = updater::replace_installed(handover, 250ms, [this](std::string_view f) { reported.emplace_back(f); });
    }
};

// Replaced while the old program runs, then told, then waited for; only then started.
TEST(ReplaceInstalled, TheHandOverInItsOrder) {
    struct Case {
        const char* what;
        std::function<void(platform::fake::UpdateHandover&)> setup;
        int code;
        std::vector<std::string> done;
        std::vector<std::string> reported;
    };
    const std::string replace = "replace /installer-folder/Mewlark_0.14.0_x86_64-linux /opt/m/mewlark";
    const std::vector<Case> cases = {
        {"the honest path", [](auto&) {}, 0, {replace, "tell", "wait 7 250ms", "start"}, {}},
        {"the old program has gone already", [](auto& h) { h.heard = false; }, 0,
         {replace, "tell", "wait 7 250ms", "start"}, {}},
        {"the replacement fails: nothing told, nothing started, the old program stays",
         [](auto& h) { h.replace_error = "/opt/m: Permission denied"; }, updater::kNotReplaced, {replace},
         {"update: could not replace /opt/m/mewlark: /opt/m: Permission denied; the running program stays"}},
        {"the old program does not end in time: it is ended, then the new one starts",
         [](auto& h) { h.ends = false; }, 0, {replace, "tell", "wait 7 250ms", "end 7", "wait 7 250ms", "start"},
         {"update: the old program (process 7) did not end within 250 ms of being told; it was ended"}},
        {"the new program cannot start", [](auto& h) { h.start_error = "/opt/m/mewlark: Exec format error"; },
         updater::kNotStarted, {replace, "tell", "wait 7 250ms", "start"},
         {"update: replaced /opt/m/mewlark but could not start it: /opt/m/mewlark: Exec format error"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ReplaceRun r;
        r.handover.told_ = platform::UpdateHandover::Told{"/opt/m/mewlark", 7};
        c.setup(r.handover);
        r.run();
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.handover.done, c.done);
        EXPECT_EQ(r.reported, c.reported);
    }
    SCOPED_TRACE("not told what to replace");
    ReplaceRun r;
    r.run();
    EXPECT_EQ(r.code, updater::kNotTold);
    EXPECT_TRUE(r.handover.done.empty());
    EXPECT_EQ(r.reported.size(), 1u);
}

// The real handover on this machine's files and processes.
class Handover : public ::testing::Test {
protected:
    fs::path tmp;
    std::unique_ptr<platform::UpdateHandover> handover = platform::make_update_handover();
    void SetUp() override {
        char pattern[] = "/tmp/mewlark-replace-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        tmp = pattern;
        std::ofstream(tmp / "newer") << "newer program";
    }
    void TearDown() override { fs::remove_all(tmp); }
    std::vector<std::string> names(const fs::path& dir) const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename());
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST_F(Handover, ReplacesAtomicallyKeepingTheMode) {
    fs::create_directory(tmp / "bin");
    std::ofstream(tmp / "bin/mewlark") << "old program";
    ::chmod((tmp / "bin/mewlark").c_str(), 0751);
    auto r = handover->replace(tmp / "newer", tmp / "bin/mewlark");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(read(tmp / "bin/mewlark"), "newer program");
    struct stat st {};
    ASSERT_EQ(::stat((tmp / "bin/mewlark").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0751u);
    EXPECT_EQ(names(tmp / "bin"), std::vector<std::string>{"mewlark"});
}

TEST_F(Handover, TargetGone) {
    fs::create_directory(tmp / "bin");
    auto r = handover->replace(tmp / "newer", tmp / "bin/mewlark");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("No such file or directory"), std::string::npos) << r.error();
    EXPECT_TRUE(names(tmp / "bin").empty()) << "nothing is left beside it";
}

// A system install the user cannot write: the old file stays as it was.
TEST_F(Handover, TargetNotWritable) {
    fs::create_directory(tmp / "bin");
    std::ofstream(tmp / "bin/mewlark") << "old program";
    ::chmod((tmp / "bin").c_str(), 0755);
    ::chmod(tmp.c_str(), 0755);
    ::chmod((tmp / "newer").c_str(), 0644);
    // As another user (root can write anywhere): the child answers through its exit code.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(10);
        if (::geteuid() == 0) ::_exit(11);
        auto r = platform::make_update_handover()->replace(tmp / "newer", tmp / "bin/mewlark");
        ::_exit(r ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(read(tmp / "bin/mewlark"), "old program");
    EXPECT_EQ(names(tmp / "bin"), std::vector<std::string>{"mewlark"});
}

// What replace refuses at the installed path; nothing is written beside it.
TEST_F(Handover, RefusesALinkOrAFileOfAnotherUser) {
    fs::create_directory(tmp / "bin");
    std::ofstream(tmp / "other") << "another program";
    fs::create_symlink(tmp / "other", tmp / "bin/mewlark");
    auto r = handover->replace(tmp / "newer", tmp / "bin/mewlark");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), (tmp / "bin/mewlark").string() + ": is a symbolic link");
    EXPECT_EQ(read(tmp / "other"), "another program");
    EXPECT_EQ(names(tmp / "bin"), std::vector<std::string>{"mewlark"});
    if (::geteuid() != 0) return;
    fs::remove(tmp / "bin/mewlark");
    std::ofstream(tmp / "bin/mewlark") << "old program";
    ASSERT_EQ(::chown((tmp / "bin/mewlark").c_str(), 65534, 65534), 0);
    r = handover->replace(tmp / "newer", tmp / "bin/mewlark");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), (tmp / "bin/mewlark").string() + ": belongs to another user");
    EXPECT_EQ(read(tmp / "bin/mewlark"), "old program");
}

// A child that has ended but was not reaped yet has ended.
TEST_F(Handover, AZombieHasEnded) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) ::_exit(0);
    siginfo_t info {};
    ASSERT_EQ(::waitid(P_PID, child, &info, WEXITED | WNOWAIT), 0);  // ended, still a zombie
    EXPECT_TRUE(handover->wait_for_end(child, 60'000ms));
    ::waitpid(child, nullptr, 0);
}

// A killed replacement's copy goes at the next start; one a replacement is still writing stays.
TEST(UpdateLeftovers, RemovedUnlessStillBeingWritten) {
    const fs::path self = fs::read_symlink("/proc/self/exe");
    const fs::path dir = self.parent_path();
    const std::string prefix = "." + self.filename().string() + ".update-";
    const fs::path killed = dir / (prefix + "123"), busy = dir / (prefix + "456"), other = dir / ".other.update-1";
    for (const auto& p : {killed, busy, other}) std::ofstream(p) << "copy";
    const int held = ::open(busy.c_str(), O_RDONLY);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    platform::remove_update_leftovers();
    EXPECT_FALSE(fs::exists(killed));
    EXPECT_TRUE(fs::exists(busy));
    EXPECT_TRUE(fs::exists(other)) << "not ours";
    ::close(held);
    fs::remove(busy);
    fs::remove(other);
}

TEST_F(Handover, WaitsForTheStarterToEndWithinALimit) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::pause();
        ::_exit(0);
    }
    EXPECT_FALSE(handover->wait_for_end(child, 300ms)) << "it never ends by itself";
    handover->end(child);
    EXPECT_TRUE(handover->wait_for_end(child, 5000ms));
    ::waitpid(child, nullptr, 0);
    EXPECT_TRUE(handover->wait_for_end(child, 5000ms)) << "a process already gone";
}

}  // namespace
}  // namespace mewlark
