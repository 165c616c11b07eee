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

#include "common/log.h"
#include "platform/fake/installer.h"
#include "platform/linux/remove_unlocked.h"
#include "platform/process.h"
#include "sweep_tracer.h"
#include "updater/replace.h"

namespace mewlark {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// This test program started anew as one step of an update, before any test runs (a fresh process:
// nothing kept from the tests). MEWLARK_STEP_CHILD names the step; what it saw goes to stdout.
// "fallback": the coming cat whose last start fails (its own file is no program); it says which
// hand-over variables and descriptors it still has once it goes on as the cat. "crash": the replace
// step, which crashes as it ends.
struct StepChild {
    StepChild() {
        const char* step = std::getenv("MEWLARK_STEP_CHILD");
        if (!step) return;
        ::unsetenv("MEWLARK_STEP_CHILD");
        platform::keep_start_environment();
        if (std::string_view(step) == "crash") {
            std::atexit([] { throw std::runtime_error("the update step broke"); });
            updater::update_main();
        }
        updater::handover_main();
        auto handover = [](std::string_view e) {
            for (const char* name : {"TARGET=", "PID=", "REPORT=", "OLD=", "SELF=", "CHECKED="})
                if (e.starts_with(std::string("MEWLARK_UPDATE_") + name)) return true;
            return false;
        };
        std::string left;
        for (const auto& e : platform::start_environment())
            if (handover(e)) left += "kept " + e + "\n";
        for (char** e = environ; *e; ++e)
            if (handover(*e)) left += "set " + std::string(*e) + "\n";
        for (int fd : {3, 4, 5})
            if (::fcntl(fd, F_GETFD) >= 0) left += "open " + std::to_string(fd) + "\n";
        std::printf("%s", left.c_str());
        std::fflush(stdout);
        ::_exit(0);
    }
} step_child;

// Runs this program as that step with these variables and, at 3, 4 and 5, these descriptors;
// answers its exit status and output.
std::pair<int, std::string> run_step(const char* step, const std::vector<std::string>& env, const std::vector<int>& fds) {
    int out[2];
    if (::pipe(out) != 0) return {-1, ""};
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(out[1], 1);
        for (size_t i = 0; i < fds.size(); ++i) ::dup2(fds[i], 3 + static_cast<int>(i));
        ::setenv("MEWLARK_STEP_CHILD", step, 1);
        for (const auto& e : env) ::putenv(::strdup(e.c_str()));
        ::execl("/proc/self/exe", "mewlark_tests", "--gtest_list_tests", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    std::string said;
    char buf[4096];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) said.append(buf, static_cast<size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return {status, said};
}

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
        code = updater::replace_installed(handover, [this](std::string_view f) { reported.emplace_back(f); });
    }
    void finish() {
        updater::finish_handover(handover, 250ms, [this](std::string_view f) { reported.emplace_back(f); });
    }
};

// Watched, replaced while the old program runs, then the coming cat started; a failure is told to
// the old program with its reason, which then stays the cat.
TEST(ReplaceInstalled, TheReplaceStepInItsOrder) {
    struct Case {
        const char* what;
        std::function<void(platform::fake::UpdateHandover&)> setup;
        int code;
        std::vector<std::string> done;
        std::vector<std::string> reported;
    };
    const std::string replace = "replace /installer-folder/Mewlark_0.14.0_x86_64-linux /opt/m/mewlark 64769:12:9000:1.5";
    using ReplaceError = platform::UpdateHandover::ReplaceError;
    const std::vector<Case> cases = {
        {"the honest path", [](auto&) {}, 0, {"watch 7", replace, "start coming cat"}, {}},
        {"the old program cannot be watched: nothing is touched",
         [](auto& h) { h.watch_error = "process 7: Operation not permitted"; }, updater::kNotReplaced,
         {"watch 7", "refused process 7: Operation not permitted"},
         {"update: cannot watch the old program: process 7: Operation not permitted; the running program stays"}},
        {"the replacement fails: the reason goes back, nothing is started",
         [](auto& h) { h.replace_error = ReplaceError(base::err("/opt/m/.mewlark.update-1: No space left on device")); },
         updater::kNotReplaced, {"watch 7", replace, "refused /opt/m/.mewlark.update-1: No space left on device"},
         {"update: could not replace /opt/m/mewlark: /opt/m/.mewlark.update-1: No space left on device; the running "
          "program stays"}},
        {"another file was put in place since the update began: told as such, nothing is started",
         [](auto& h) {
             h.replace_error = ReplaceError(base::err("/opt/m/mewlark: not the file the update began with"),
                                            platform::UpdateHandover::Refusal::Changed);
         },
         updater::kNotReplaced, {"watch 7", replace, "changed /opt/m/mewlark: not the file the update began with"},
         {"update: could not replace /opt/m/mewlark: /opt/m/mewlark: not the file the update began with; the running "
          "program stays"}},
        {"the coming cat cannot start: the reason goes back", [](auto& h) { h.start_error = "/opt/m/mewlark: Exec format error"; },
         updater::kNotStarted, {"watch 7", replace, "start coming cat", "refused /opt/m/mewlark: Exec format error"},
         {"update: replaced /opt/m/mewlark but could not start it: /opt/m/mewlark: Exec format error; the running "
          "program stays, the new one starts next time"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ReplaceRun r;
        r.handover.told_ = platform::UpdateHandover::Told{"/opt/m/mewlark", 7, "64769:12:9000:1.5"};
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

// The coming cat reports first (it already runs the newer file), then waits for the old program,
// ending it past the limit, and only then starts as the plain program.
TEST(ReplaceInstalled, TheComingCatReportsThenWaitsThenStarts) {
    struct Case {
        const char* what;
        std::function<void(platform::fake::UpdateHandover&)> setup;
        std::vector<std::string> done;
        std::vector<std::string> reported;
    };
    const std::vector<Case> cases = {
        {"the honest path", [](auto&) {}, {"tell", "wait 250ms", "start cat"}, {}},
        {"the old program has gone already", [](auto& h) { h.heard = false; }, {"tell", "wait 250ms", "start cat"}, {}},
        {"the old program does not end in time: it is ended, then the cat starts", [](auto& h) { h.ends = false; },
         {"tell", "wait 250ms", "end", "wait 250ms", "start cat"},
         {"update: the old program did not end within 250 ms of being told; it was ended"}},
        {"the last start fails: said, and this process goes on without the hand-over",
         [](auto& h) { h.cat_error = "/opt/m/mewlark: Exec format error"; }, {"tell", "wait 250ms", "start cat", "fall back"},
         {"update: could not start the installed program anew: /opt/m/mewlark: Exec format error"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ReplaceRun r;
        r.handover.cat = true;
        c.setup(r.handover);
        r.finish();
        EXPECT_EQ(r.handover.done, c.done);
        EXPECT_EQ(r.reported, c.reported);
    }
}

// The coming cat whose last start fails goes on as the cat: nothing of the hand-over stays in its
// environment (nor in the one it gives the programs it starts) and its descriptors are closed.
TEST(ComingCat, FallingBackItKeepsNothingOfTheHandOver) {
    char pattern[] = "/tmp/mewlark-fallback-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path tmp = pattern;
    std::ofstream(tmp / "mewlark") << "not a program";
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    // The old program has ended (what it gives is readable at once); its own file cannot run.
    const int old = ::open("/dev/null", O_RDONLY);
    const int self = ::open((tmp / "mewlark").c_str(), O_RDONLY);
    ASSERT_GE(old, 0);
    ASSERT_GE(self, 0);
    auto [status, said] = run_step("fallback",
                                   {"MEWLARK_UPDATE_TARGET=" + (tmp / "mewlark").string(), "MEWLARK_UPDATE_PID=7",
                                    "MEWLARK_UPDATE_REPORT=3", "MEWLARK_UPDATE_OLD=4", "MEWLARK_UPDATE_SELF=5",
                                    "MEWLARK_UPDATE_CHECKED=1:2:3:4.5"},
                                   {report[1], old, self});
    ::close(report[1]);
    char told = 0;
    EXPECT_EQ(::read(report[0], &told, 1), 1);
    EXPECT_EQ(told, 'R') << "it told the old program first";
    for (int fd : {report[0], old, self}) ::close(fd);
    fs::remove_all(tmp);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(said, "");
}

// A crash in the replace step reaches the panic log, as one anywhere else in the program does.
TEST(ReplaceStep, ACrashReachesThePanicLog) {
    char pattern[] = "/tmp/mewlark-step-crash-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path tmp = pattern;
    auto [status, said] = run_step("crash", {"XDG_DATA_HOME=" + (tmp / "data").string()}, {});
    const std::string log = read(tmp / "data/com.qv.mewlark/mewlark_panic.log");
    fs::remove_all(tmp);
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 101);
    EXPECT_NE(log.find("] panicked at <unknown>:0:0:\nthe update step broke\n"), std::string::npos) << log;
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
    auto r = handover->replace(tmp / "newer", tmp / "bin/mewlark", "");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(read(tmp / "bin/mewlark"), "newer program");
    struct stat st {};
    ASSERT_EQ(::stat((tmp / "bin/mewlark").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0751u);
    EXPECT_EQ(names(tmp / "bin"), std::vector<std::string>{"mewlark"});
}

TEST_F(Handover, TargetGone) {
    fs::create_directory(tmp / "bin");
    auto r = handover->replace(tmp / "newer", tmp / "bin/mewlark", "");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("No such file or directory"), std::string::npos) << r.error();
    EXPECT_TRUE(names(tmp / "bin").empty()) << "nothing is left beside it";
}

// Only the file the old program runs from (as the update began with it) is replaced: one put in its
// place since stays as it is, and the newer program says so. The same file touched is still it.
TEST_F(Handover, ReplacesOnlyTheFileTheUpdateBeganWith) {
    const fs::path bin = tmp / "bin", installed = bin / "mewlark";
    using Refusal = platform::UpdateHandover::Refusal;
    const struct {
        const char* what;
        std::function<void()> meanwhile;
        std::optional<std::string> left;  // what the installed file then holds; none: replaced
    } cases[] = {
        {"left as it was", [] {}, std::nullopt},
        {"another file put in its place", [&] {
             std::ofstream(bin / ".other") << "another build";
             fs::rename(bin / ".other", installed);
         }, "another build"},
        {"the same file touched", [&] {
             const struct timespec later[2] = {{0, UTIME_NOW}, {12345, 0}};
             ::utimensat(AT_FDCWD, installed.c_str(), later, 0);
         }, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(bin);
        fs::create_directory(bin);
        std::ofstream(installed) << "old program";
        auto checked = platform::file_identity(installed);
        ASSERT_TRUE(checked) << checked.error();
        c.meanwhile();
        auto r = handover->replace(tmp / "newer", installed, *checked);
        if (!c.left) {
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ(read(installed), "newer program");
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.failure().kind, Refusal::Changed);
            EXPECT_EQ(r.error(), installed.string() + ": not the file of the program that runs");
            EXPECT_EQ(read(installed), *c.left);
        }
        EXPECT_EQ(names(bin), std::vector<std::string>{"mewlark"});
    }
}

// Another instance that starts at any moment of the replacement sweeps the leftovers beside the
// installed file as it starts: it never takes the copy from under the replacement.
TEST_F(Handover, AStartAtAnyMomentLeavesTheCopyAlone) {
    const fs::path bin = tmp / "bin";
    fs::create_directory(bin);
    std::ofstream(bin / "mewlark") << "old program";
    const int dir = ::open(bin.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir, 0);
    int sweeps = 0;
    auto code = test::run_swept(
        [&] {
            auto r = platform::make_update_handover()->replace(tmp / "newer", bin / "mewlark", "");
            if (!r) std::fprintf(stderr, "%s\n", r.error().c_str());
            return r ? 0 : 1;
        },
        [&] {
            ++sweeps;
            for (const auto& name : names(bin))
                if (name.starts_with(".mewlark.update-")) platform::posix::remove_unlocked(dir, name.c_str(), platform::posix::Whose::Ours);
        });
    ::close(dir);
    if (!code) GTEST_SKIP() << "this system does not let a test trace its child";
    EXPECT_EQ(*code, 0) << "the replacement failed (above)";
    EXPECT_EQ(read(bin / "mewlark"), "newer program");
    EXPECT_GT(sweeps, 10);
}

// A system install the user cannot write: the old file stays as it was.
TEST_F(Handover, TargetNotWritable) {
    fs::create_directory(tmp / "bin");
    std::ofstream(tmp / "bin/mewlark") << "old program";
    ::chmod((tmp / "bin").c_str(), 0755);
    ::chmod(tmp.c_str(), 0755);
    ::chmod((tmp / "newer").c_str(), 0644);
    // The file is the other user's own; only its folder is out of their reach.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown((tmp / "bin/mewlark").c_str(), 65534, 65534), 0);
    }
    // As another user (root can write anywhere): the child answers through its exit code.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(10);
        if (::geteuid() == 0) ::_exit(11);
        auto r = platform::make_update_handover()->replace(tmp / "newer", tmp / "bin/mewlark", "");
        // The folder is named: the copy it could not make never existed.
        if (!r) std::fprintf(stderr, "%s\n", r.error().c_str());
        ::_exit(r ? 1 : r.error() == (tmp / "bin").string() + ": Permission denied" ? 0 : 2);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: replaced, 2: refused naming another file than the folder";
    EXPECT_EQ(read(tmp / "bin/mewlark"), "old program");
    EXPECT_EQ(names(tmp / "bin"), std::vector<std::string>{"mewlark"});
}

// What replace refuses at the installed path; nothing is written beside it.
TEST_F(Handover, RefusesALinkOrAFileOfAnotherUser) {
    fs::create_directory(tmp / "bin");
    std::ofstream(tmp / "other") << "another program";
    fs::create_symlink(tmp / "other", tmp / "bin/mewlark");
    auto r = handover->replace(tmp / "newer", tmp / "bin/mewlark", "");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), (tmp / "bin/mewlark").string() + ": is a symbolic link");
    EXPECT_EQ(read(tmp / "other"), "another program");
    EXPECT_EQ(names(tmp / "bin"), std::vector<std::string>{"mewlark"});
    if (::geteuid() != 0) return;
    fs::remove(tmp / "bin/mewlark");
    std::ofstream(tmp / "bin/mewlark") << "old program";
    ASSERT_EQ(::chown((tmp / "bin/mewlark").c_str(), 65534, 65534), 0);
    r = handover->replace(tmp / "newer", tmp / "bin/mewlark", "");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), (tmp / "bin/mewlark").string() + ": belongs to another user");
    EXPECT_EQ(read(tmp / "bin/mewlark"), "old program");
}

// The old program is held by a pidfd opened while it is still our parent: waited for as itself
// (a zombie has ended), ended through that pidfd; a process that is not our parent any more is not
// held, so a number that another got meanwhile is never signalled.
TEST_F(Handover, TheOldProgramIsHeldByItsPidfd) {
    for (const bool ends : {true, false}) {
        SCOPED_TRACE(ends ? "it ends by itself" : "it is ended");
        int go[2], result[2];
        ASSERT_EQ(::pipe(go), 0);
        ASSERT_EQ(::pipe(result), 0);
        const pid_t old = ::fork();  // the old program; its child is the newer one
        ASSERT_GE(old, 0);
        if (old == 0) {
            if (::fork() == 0) {
                auto h = platform::make_update_handover();
                char r = h->watch(::getppid()) ? 'w' : 'x';
                (void)!::write(go[1], "g", 1);
                if (r == 'w') r = h->wait_for_end(ends ? 60'000ms : 200ms) ? 'e' : 'n';
                if (r == 'n') {
                    h->end();
                    r = h->wait_for_end(60'000ms) ? 'k' : 'n';
                }
                (void)!::write(result[1], &r, 1);
                ::_exit(0);
            }
            char c;
            (void)!::read(go[0], &c, 1);
            if (ends) ::_exit(0);
            for (;;) ::pause();
        }
        ::close(go[1]);
        ::close(result[1]);
        char r = 0;
        ASSERT_EQ(::read(result[0], &r, 1), 1);
        int status = 0;
        ASSERT_EQ(::waitpid(old, &status, 0), old);  // a zombie until here
        EXPECT_EQ(r, ends ? 'e' : 'k');
        if (ends) EXPECT_TRUE(WIFEXITED(status));
        else EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        ::close(go[0]);
        ::close(result[0]);
    }
    // Not our parent: not held, counts as ended, and is left alone.
    const pid_t stranger = ::fork();
    ASSERT_GE(stranger, 0);
    if (stranger == 0) {
        for (;;) ::pause();
    }
    ASSERT_TRUE(handover->watch(stranger));
    EXPECT_TRUE(handover->wait_for_end(60'000ms));
    handover->end();
    EXPECT_EQ(::waitpid(stranger, nullptr, WNOHANG), 0) << "still running";
    ::kill(stranger, SIGKILL);
    ::waitpid(stranger, nullptr, 0);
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

}  // namespace
}  // namespace mewlark
