/*
 * Checks the panic hook end to end by running this test binary again as a child. A static
 * PanicChild, built before any test runs, reads MEWLARK_PANIC_CHILD and, when it is set, installs
 * the hook and fails in the chosen way. run_child forks, points TMPDIR and XDG_DATA_HOME into the
 * fixture's fresh folder, re-executes /proc/self/exe and captures both output streams. Each test
 * then checks exit code 101, the stderr line and the records appended to the log, while PanicText
 * checks the formatting helpers directly.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QtGlobal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "common/log.h"
#include "shell/app.h"

namespace mewlark {
namespace {

// The child side: when started with MEWLARK_PANIC_CHILD set, panic before any test runs.
// The line of each panic is pinned by the parent's expectations below.
const int kPanicLine = __LINE__ + 8;
struct PanicChild {
    PanicChild() {
        const char* mode = std::getenv("MEWLARK_PANIC_CHILD");
        if (!mode) return;
        const char* message = std::getenv("MEWLARK_PANIC_MESSAGE");
        install_panic_hook();
        std::string m = mode;
        if (m == "panic") MEWLARK_PANIC(message ? message : "");
        if (m == "throw") {
            std::thread([message] { throw std::runtime_error(message ? message : ""); }).join();
        }
        if (m == "qfatal") qFatal("%s", message ? message : "");
        if (m == "terminate") std::terminate();
        if (m == "shell") shell::fatal(message ? message : "");
        _exit(3);  // unknown mode
    }
} panic_child;
// Six lines past the MEWLARK_PANIC line, which is the shell::fatal call; the line counts between
// kPanicLine and these calls must stay as they are.
const int kShellFatalLine = kPanicLine + 6;

// status stays -1 and both texts stay empty when run_child cannot make its pipes.
struct ChildRun {
    int status = -1;
    std::string out;
    std::string err;
};

// Reads until end of file or a read error, then closes the descriptor.
std::string slurp(int fd) {
    std::string s;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return s;
}

// --gtest_list_tests only gives the child a harmless run, because PanicChild fails before main.
// Any listing on stdout therefore means no panic happened, and _exit(127) marks a failed exec.
ChildRun run_child(const std::string& mode, const std::string& message, const std::string& tmpdir) {
    int out[2], err[2];
    if (::pipe(out) != 0 || ::pipe(err) != 0) return {};
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        ::close(out[0]);
        ::close(err[0]);
        ::setenv("MEWLARK_PANIC_CHILD", mode.c_str(), 1);
        ::setenv("MEWLARK_PANIC_MESSAGE", message.c_str(), 1);
        ::setenv("TMPDIR", tmpdir.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (tmpdir + "/data").c_str(), 1);
        ::execl("/proc/self/exe", "mewlark_tests", "--gtest_list_tests", static_cast<char*>(nullptr));
        _exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    ChildRun r;
    // stdout is drained on a second thread while this thread reads stderr, so neither full pipe
    // can stall the child before waitpid.
    std::thread t([&] { r.out = slurp(out[0]); });
    r.err = slurp(err[0]);
    t.join();
    ::waitpid(pid, &r.status, 0);
    return r;
}

std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class PanicLog : public ::testing::Test {
protected:
    // Each test gets a fresh folder, so the log starts absent; two runs within one test share it
    // and append.
    void SetUp() override {
        char tmpl[] = "/tmp/mewlark-panic-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    // The user's own data folder for the program, made when missing; not the shared temporary folder.
    std::filesystem::path log() const { return dir / "data/com.qv.mewlark/mewlark_panic.log"; }
    std::filesystem::path dir;
};

// Wall-clock seconds used to bracket the timestamps written in the log records.
long long now_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Each run appends one record. Groups 1 and 2 capture their timestamps, which must lie between the
// clock readings taken before and after, oldest first.
TEST_F(PanicLog, TwoPanicsInTwoRunsLeaveTwoRecordsOldestFirst) {
    const std::string where = "tests/cpp/panic_test.cpp:" + std::to_string(kPanicLine) + ":";
    long long before = now_seconds();
    ChildRun first = run_child("panic", "first failure", dir.string());
    ChildRun second = run_child("panic", "second failure\nwith a second line", dir.string());
    long long after = now_seconds();

    for (const ChildRun* r : {&first, &second}) {
        ASSERT_TRUE(WIFEXITED(r->status)) << r->status;
        EXPECT_EQ(WEXITSTATUS(r->status), 101);
        EXPECT_EQ(r->out, "") << "the child ended before any test output";
    }
    std::smatch m;
    const std::regex err_line("\\[mewlark\\] PANIC: panicked at " + where + "(\\d+):\nfirst failure\n");
    EXPECT_TRUE(std::regex_match(first.err, m, err_line)) << first.err;

    const std::string text = read_file(log());
    const std::regex records("\\[(\\d+)\\] panicked at " + where + "\\d+:\nfirst failure\n"
                             "\\[(\\d+)\\] panicked at " + where + "\\d+:\nsecond failure\nwith a second line\n");
    ASSERT_TRUE(std::regex_match(text, m, records)) << text;
    long long s1 = std::stoll(m[1]), s2 = std::stoll(m[2]);
    EXPECT_LE(before, s1);
    EXPECT_LE(s1, s2);
    EXPECT_LE(s2, after);
}

// An exception escaping a std::thread carries no source location, so the hook reports
// <unknown>:0:0.
TEST_F(PanicLog, UncaughtExceptionOnAnyThreadIsAPanicWithItsText) {
    ChildRun r = run_child("throw", "thrown on a worker", dir.string());
    ASSERT_TRUE(WIFEXITED(r.status)) << r.status;
    EXPECT_EQ(WEXITSTATUS(r.status), 101);
    EXPECT_EQ(r.err, "[mewlark] PANIC: panicked at <unknown>:0:0:\nthrown on a worker\n");
    EXPECT_TRUE(std::regex_match(read_file(log()),
                                 std::regex("\\[\\d+\\] panicked at <unknown>:0:0:\nthrown on a worker\n")));
}

// shell::fatal reports its caller's line, kShellFatalLine, with any column.
TEST_F(PanicLog, ShellFailureKeepsItsSourceLocation) {
    ChildRun r = run_child("shell", "setup step failed: no tray", dir.string());
    ASSERT_TRUE(WIFEXITED(r.status)) << r.status;
    EXPECT_EQ(WEXITSTATUS(r.status), 101);
    const std::string where = "tests/cpp/panic_test.cpp:" + std::to_string(kShellFatalLine) + ":\\d+";
    EXPECT_TRUE(std::regex_match(r.err, std::regex("\\[mewlark\\] PANIC: panicked at " + where + ":\nsetup step failed: no tray\n")))
        << r.err;
    EXPECT_TRUE(std::regex_match(read_file(log()), std::regex("\\[\\d+\\] panicked at " + where + ":\nsetup step failed: no tray\n")));
}

// The location Qt passes is not pinned: any file, line and column are accepted.
TEST_F(PanicLog, QtFatalMessageIsAPanic) {
    ChildRun r = run_child("qfatal", "qt gave up", dir.string());
    ASSERT_TRUE(WIFEXITED(r.status)) << r.status;
    EXPECT_EQ(WEXITSTATUS(r.status), 101);
    EXPECT_TRUE(std::regex_match(r.err, std::regex("\\[mewlark\\] PANIC: panicked at [^\n]+:\\d+:\\d+:\nqt gave up\n")))
        << r.err;
    EXPECT_TRUE(std::regex_match(read_file(log()), std::regex("\\[\\d+\\] panicked at [^\n]+:\nqt gave up\n")));
}

// TMPDIR and XDG_DATA_HOME both point beneath a regular file, so the log folder cannot be made.
// The stderr line and exit code 101 must still appear, and the file stays untouched.
TEST_F(PanicLog, AFolderThatCannotBeMadeLosesTheRecordButNotTheLine) {
    std::ofstream(dir / "file") << "not a folder";
    ChildRun r = run_child("panic", "nowhere to write", (dir / "file").string());
    ASSERT_TRUE(WIFEXITED(r.status));
    EXPECT_EQ(WEXITSTATUS(r.status), 101);
    EXPECT_NE(r.err.find("[mewlark] PANIC: panicked at tests/cpp/panic_test.cpp:"), std::string::npos);
    EXPECT_EQ(read_file(dir / "file"), "not a folder");
}

// Without a message panic_text drops the trailing colon and newline; panic_record wraps the
// seconds in brackets and ends with a newline.
TEST(PanicText, FormatAndClock) {
    EXPECT_EQ(panic_text("src/a.cpp:3:7", "boom"), "panicked at src/a.cpp:3:7:\nboom");
    EXPECT_EQ(panic_text("src/a.cpp:3:7"), "panicked at src/a.cpp:3:7");
    EXPECT_EQ(panic_record(1712345678, "panicked at x:1:2:\nm"), "[1712345678] panicked at x:1:2:\nm\n");

    using namespace std::chrono;
    // Times before the epoch clamp to 0, and 1999 ms truncates to 1 second.
    EXPECT_EQ(unix_seconds(system_clock::time_point(seconds(-86400))), 0);
    EXPECT_EQ(unix_seconds(system_clock::time_point(milliseconds(-1))), 0);
    EXPECT_EQ(unix_seconds(system_clock::time_point(milliseconds(1999))), 1);

    auto loc = std::source_location::current();
    EXPECT_EQ(format_location(loc),
              "tests/cpp/panic_test.cpp:" + std::to_string(loc.line()) + ":" + std::to_string(loc.column()));
}

}  // namespace
}  // namespace mewlark
