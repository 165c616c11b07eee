#include <gtest/gtest.h>
#include <stdlib.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>

#include "platform/installer.h"
#include "platform/process.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> own_arguments() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::vector<std::string> out;
    for (std::string a; std::getline(in, a, '\0');) out.push_back(a);
    return out;
}

// The stand-in newer program: a copy of this test program named "standin-" + what it does.
// "record" writes what it got beside itself and reports the hand-over; "exit" ends at once;
// "refuse" sends a reason; "wrong" writes a byte that is no report; "hang" never ends; "taking-"
// ones write their number beside themselves, report the hand-over and then end ("ends"), stop
// ("stops") or wait ("stays").
struct StandIn {
    StandIn() {
        const auto args = own_arguments();
        if (args.empty()) return;
        const fs::path self = args[0];
        const std::string name = self.filename();
        if (!name.starts_with("standin-")) return;
        if (name.starts_with("standin-exit")) ::_exit(7);
        if (name == "standin-hang")
            for (;;) ::pause();
        if (name.starts_with("standin-taking-")) {
            std::ofstream(self.parent_path() / "pid") << ::getpid();
            (void)!::write(3, &kReplacedReport, 1);
            if (name == "standin-taking-stops") ::raise(SIGSTOP);
            if (name == "standin-taking-stays")
                for (;;) ::pause();
            ::_exit(0);
        }
        if (name == "standin-refuse" || name == "standin-wrong") {
            const std::string said = name == "standin-refuse" ? "F/opt/m/.mewlark.update-1: Read-only file system" : "X";
            (void)!::write(3, said.data(), said.size());
            ::_exit(3);
        }
        // The installed file is the one that runs, touched or not; another one put in its place is not.
        if (name == "standin-check-another") {
            auto installer = make_installer();
            auto before = installer->check_replaceable();
            const struct timespec later[2] = {{0, UTIME_NOW}, {12345, 0}};
            ::utimensat(AT_FDCWD, self.c_str(), later, 0);
            auto touched = installer->check_replaceable();
            fs::copy_file(self, self.string() + ".other");
            fs::rename(self.string() + ".other", self);
            auto other = installer->check_replaceable();
            const bool right = before && touched && touched->identity == before->identity && touched->path == self && !other &&
                               other.failure().another && other.error() == self.string() + ": not the file of the program that runs";
            ::_exit(right ? 0 : 1);
        }
        // Run as another user: the check must name the owner, not a folder it cannot enter.
        if (name == "standin-check-owner") {
            auto r = make_installer()->check_replaceable();
            if (r) ::_exit(1);
            if (r.error() == self.string() + ": belongs to another user") ::_exit(0);
            std::fprintf(stderr, "%s\n", r.error().c_str());
            ::_exit(2);
        }
        std::ofstream out(self.parent_path() / "record");
        for (const auto& a : args) out << a << "\n";
        auto env = [](const char* n) { return std::string(std::getenv(n) ? std::getenv(n) : "-"); };
        out << ::getsid(0) << "\n"
            << (::fcntl(7, F_GETFD) >= 0 ? "inherited" : "closed") << "\n"
            << env(kUpdateTargetVariable) << "\n"
            << env(kUpdateStarterVariable) << "\n"
            << env("MEWLARK_SET_LATER") << "\n";
        out.close();
        const int report = std::atoi(env(kUpdateReportVariable).c_str());
        (void)!::write(report, &kReplacedReport, 1);
        ::_exit(0);
    }
} stand_in_start;

// This test program stands for the installed one.
ProgramFile installed() {
    auto target = make_installer()->check_replaceable();
    EXPECT_TRUE(target) << target.error();
    return target ? *target : ProgramFile{};
}

class ProgramLaunch : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override {
        char pattern[] = "/tmp/mewlark-installer-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;  // mkdtemp makes it 0700: the user's alone, as the download folder is
    }
    void TearDown() override { fs::remove_all(dir); }
    // A copy of this program; unless same, one byte longer, so that it is not what is installed.
    fs::path stand_in(const std::string& what, bool same = false) {
        const fs::path file = dir / ("standin-" + what);
        fs::copy_file("/proc/self/exe", file);
        if (!same) std::ofstream(file, std::ios::app) << '\n';
        return file;
    }
    Launched launch(Installer& installer, const fs::path& file) {
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_GE(fd, 0) << file;
        auto r = installer.launch(fd, file, installed(), {"/P", "/UPDATE", "/R"});
        ::close(fd);
        return r;
    }
};

TEST_F(ProgramLaunch, TheCheckedFileStartsInItsOwnSessionWithTheHandoverAndTheUsersEnvironment) {
    auto installer = make_installer();
    EXPECT_EQ(installer->magic(), std::string_view("\x7f" "ELF", 4));
    EXPECT_EQ(installer->name_suffix(), "_x86_64-linux");

    const auto file = stand_in("record");
    ::chmod(file.c_str(), 0666);
    // The environment as we got it; what we set later is ours, not the user's.
    platform::keep_start_environment();
    ::setenv("MEWLARK_SET_LATER", "1", 1);
    // A descriptor of ours without close-on-exec (a socket, say) must not reach the installer.
    int ours = ::open(file.c_str(), O_RDONLY);
    ASSERT_GE(ours, 0);
    ASSERT_EQ(::dup2(ours, 7), 7);
    // Its name is gone before it starts: the descriptor that was checked is what runs.
    const int checked = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(checked, 0);
    fs::rename(file, dir / "elsewhere");
    fs::copy_file("/bin/true", file);
    auto launched = installer->launch(checked, file, installed(), {"/P", "/UPDATE", "/R"});
    ::close(checked);
    ::close(7);
    ::close(ours);
    ::unsetenv("MEWLARK_SET_LATER");
    EXPECT_EQ(launched.end, Launched::End::Started) << launched.why;  // answered once it reported
    siginfo_t ended {};
    ASSERT_EQ(::waitid(P_ALL, 0, &ended, WEXITED | WNOWAIT), 0);
    EXPECT_EQ(installer->taken_over().end, Launched::End::NotReplaced) << "it has ended since";
    struct stat st {};
    ASSERT_EQ(::stat((dir / "elsewhere").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u) << "executable for the user only";

    std::ifstream in(dir / "record");
    std::vector<std::string> got;
    for (std::string l; std::getline(in, l);) got.push_back(l);
    ASSERT_EQ(got.size(), 9u);
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + 4),
              (std::vector<std::string>{file.string(), "/P", "/UPDATE", "/R"}));
    EXPECT_NE(std::stol(got[4]), static_cast<long>(::getsid(0))) << "runs in a session of its own";
    EXPECT_EQ(got[5], "closed");
    // Told which file to replace (this program's own) and which process to wait for.
    EXPECT_EQ(got[6], fs::read_symlink("/proc/self/exe").string());
    EXPECT_EQ(got[7], std::to_string(::getpid()));
    EXPECT_EQ(got[8], "-");
}

// Whatever keeps the newer program from reporting leaves this one running with the reason; the
// installed file (this test program) is compared with the checked one to tell whether it was
// replaced.
TEST_F(ProgramLaunch, NoReportSaysWhyAndWhetherTheFileWasReplaced) {
    auto installer = make_installer(std::chrono::milliseconds(60'000));
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    std::ofstream(dir / "garbage") << "\x7f" "ELF but not really";
    using End = Launched::End;
    const struct {
        fs::path file;
        End end;
        std::string why;
    } cases[] = {
        {stand_in("exit"), End::NotReplaced, ": ended with exit code 7 before it replaced " + self},
        {stand_in("exit-same", true), End::Replaced, ": ended with exit code 7 after it replaced " + self},
        {stand_in("wrong"), End::NotReplaced, ": ended with exit code 3 before it replaced " + self},
        {dir / "garbage", End::NotReplaced, ": Exec format error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        auto r = launch(*installer, c.file);
        EXPECT_EQ(r.end, c.end);
        EXPECT_EQ(r.why, c.file.string() + c.why);
    }
    // One that never reports is ended at the limit, whether it got going or not.
    const auto hang = stand_in("hang");
    auto ended = launch(*make_installer(std::chrono::milliseconds(1500)), hang);
    EXPECT_EQ(ended.end, End::NotReplaced);
    EXPECT_EQ(ended.why, hang.string() + ": did not replace " + self + " within 1500 ms; it was ended");
    // Its own reason, told on the pipe, as it is.
    auto r = launch(*installer, stand_in("refuse"));
    EXPECT_EQ(r.end, End::Refused);
    EXPECT_EQ(r.why, "/opt/m/.mewlark.update-1: Read-only file system");
}

// Just before this program ends it looks at the newer one once more: one that ended or stopped after
// its report is ended and this program stays, saying whether the installed file is the newer one;
// one that runs on is let go.
TEST_F(ProgramLaunch, TheNewerProgramMustStillRunWhenThisOneEnds) {
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    using End = Launched::End;
    const struct {
        const char* what;
        bool same;  // the stand-in holds the installed file's bytes
        End end;
        std::string why;
    } cases[] = {
        {"ends", false, End::NotReplaced, ": ended with exit code 0 before it replaced " + self},
        {"ends", true, End::Replaced, ": ended with exit code 0 after it replaced " + self},
        {"stops", true, End::Replaced, ": was stopped and then ended after it replaced " + self},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.what) + (c.same ? ", the same bytes" : ""));
        auto installer = make_installer(std::chrono::milliseconds(60'000));
        const auto file = stand_in(std::string("taking-") + c.what, c.same);
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(installer->launch(fd, file, installed(), {"/P", "/UPDATE", "/R"}).end, End::Started);
        pid_t pid = 0;
        ASSERT_TRUE(std::ifstream(dir / "pid") >> pid) << "written before its report";
        // Until it has ended or stopped (left unreaped for the installer to find).
        siginfo_t info {};
        ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WSTOPPED | WNOWAIT), 0);
        auto looked = installer->taken_over();
        ::close(fd);
        EXPECT_EQ(looked.end, c.end);
        EXPECT_EQ(looked.why, file.string() + c.why);
        EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1) << "reaped";
        fs::remove(file);
    }
    auto installer = make_installer(std::chrono::milliseconds(60'000));
    const auto file = stand_in("taking-stays");
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(installer->launch(fd, file, installed(), {"/P", "/UPDATE", "/R"}).end, End::Started);
    ::close(fd);
    pid_t pid = 0;
    ASSERT_TRUE(std::ifstream(dir / "pid") >> pid) << "written before its report";
    EXPECT_EQ(installer->taken_over().end, End::Started);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

// Only the very file this program runs from is replaced: a touch leaves it that file, another build
// renamed over it is not (a restart runs that one).
TEST_F(ProgramLaunch, OnlyTheFileThatRunsIsReplaceable) {
    const auto file = stand_in("check-another", true);
    ASSERT_EQ(::chmod(file.c_str(), 0755), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::execl(file.c_str(), file.c_str(), static_cast<char*>(nullptr));
        ::_exit(11);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: judged wrongly, 11: not started";
}

// Only the owner of the installed file may replace it; another user is told before anything is
// downloaded.
TEST_F(ProgramLaunch, AnotherUsersProgramIsNotReplaced) {
    auto installer = make_installer();
    EXPECT_TRUE(installer->check_replaceable());
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
    // A copy of this program in a folder the other user may enter, wherever the build sits (a
    // clone in a 0700 folder is out of the other user's reach).
    char pattern[] = "/tmp/mewlark-other-user-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path shared = pattern;
    ASSERT_EQ(::chmod(shared.c_str(), 0755), 0);
    const fs::path copy = shared / "standin-check-owner";
    fs::copy_file("/proc/self/exe", copy);
    ASSERT_EQ(::chmod(copy.c_str(), 0755), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(10);
        ::execl(copy.c_str(), copy.c_str(), static_cast<char*>(nullptr));
        ::_exit(11);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    fs::remove_all(shared);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: replaceable, 2: another reason (above), 10: no other user, 11: not started";
}

}  // namespace
}  // namespace platform
