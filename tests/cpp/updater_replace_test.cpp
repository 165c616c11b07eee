// The newer program's side of an update: it waits for the starter to end, puts itself in place of
// the installed program and starts it; when that fails the old program stays and runs again.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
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

TEST(ReplaceInstalled, WaitsThenReplacesThenStartsTheInstalledProgram) {
    ReplaceRun r;
    r.handover.told_ = platform::UpdateHandover::Told{"/home/u/.local/bin/mewlark", 4242};
    r.run();
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.handover.done, (std::vector<std::string>{
                                   "wait 4242 250ms",
                                   "replace /installer-folder/Mewlark_0.14.0_x86_64-linux /home/u/.local/bin/mewlark",
                                   "start /home/u/.local/bin/mewlark",
                               }));
    EXPECT_TRUE(r.reported.empty());
}

TEST(ReplaceInstalled, FailuresAreReportedAndTheOldProgramRunsAgainWhereItEnded) {
    {
        SCOPED_TRACE("the replacement fails: the old program is started again");
        ReplaceRun r;
        r.handover.told_ = platform::UpdateHandover::Told{"/opt/m/mewlark", 7};
        r.handover.replace_error = "/opt/m: Permission denied";
        r.run();
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.handover.done.back(), "start /opt/m/mewlark");
        ASSERT_EQ(r.reported.size(), 1u);
        EXPECT_EQ(r.reported[0],
                  "update: could not replace /opt/m/mewlark: /opt/m: Permission denied; the old program was started again");
    }
    {
        SCOPED_TRACE("the old program never ends: nothing replaced, no second program");
        ReplaceRun r;
        r.handover.told_ = platform::UpdateHandover::Told{"/opt/m/mewlark", 7};
        r.handover.ends = false;
        r.run();
        EXPECT_EQ(r.code, 3);
        EXPECT_EQ(r.handover.done, std::vector<std::string>{"wait 7 250ms"});
        ASSERT_EQ(r.reported.size(), 1u);
        EXPECT_EQ(r.reported[0], "update: the program to replace (process 7) did not end within 250 ms; nothing was replaced");
    }
    {
        SCOPED_TRACE("not told what to replace");
        ReplaceRun r;
        r.run();
        EXPECT_EQ(r.code, 2);
        EXPECT_TRUE(r.handover.done.empty());
        EXPECT_EQ(r.reported.size(), 1u);
    }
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
        ::_exit(r ? 1 : r.error().find("Permission denied") != std::string::npos ? 0 : 2);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(read(tmp / "bin/mewlark"), "old program");
    EXPECT_EQ(names(tmp / "bin"), std::vector<std::string>{"mewlark"});
}

TEST_F(Handover, WaitsForTheStarterToEndWithinALimit) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::pause();
        ::_exit(0);
    }
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(handover->wait_for_end(child, 300ms)) << "it never ends by itself";
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 250ms);
    ::kill(child, SIGTERM);
    EXPECT_TRUE(handover->wait_for_end(child, 5000ms));
    ::waitpid(child, nullptr, 0);
    EXPECT_TRUE(handover->wait_for_end(child, 5000ms)) << "a process already gone";
}

}  // namespace
}  // namespace mewlark
