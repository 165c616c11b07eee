// The careful Linux steps several platform files share, against the real filesystem and processes.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <vector>
#include <cstring>

#include "platform/linux/exec_args.h"
#include "platform/linux/remove_unlocked.h"
#include "platform/linux/unique_file.h"

namespace {

namespace fs = std::filesystem;
using platform::posix::Whose;

std::string read(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// The fixture keeps the folder both as a path and as an open directory descriptor, because the
// functions under test take a directory descriptor plus a bare name.
class LinuxSteps : public ::testing::Test {
protected:
    fs::path tmp;
    int dir = -1;
    void SetUp() override {
        // Unlike the other fixtures, this one uses temp_directory_path, so the folder follows
        // TMPDIR when it is set.
        std::string pattern = (fs::temp_directory_path() / "mewlark-steps-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        tmp = pattern;
        dir = ::open(tmp.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(dir, 0);
    }
    void TearDown() override {
        ::close(dir);
        fs::remove_all(tmp);
    }
};

// Each row plants something under "f" and may hold a descriptor open while remove_unlocked runs.
// The call must return 0 on removal, or else the errno value the row names.
TEST_F(LinuxSteps, RemovesOnlyAPlainFileNobodyHolds) {
    const fs::path victim = tmp / "victim";
    struct Row {
        const char* what;
        std::function<int()> plant;  // a descriptor to hold while it runs, or -1
        Whose whose;
        int expected;
    };
    const Row rows[] = {
        {"a plain file nobody holds", [&] { std::ofstream(tmp / "f") << "x"; return -1; }, Whose::Anyone, 0},
        {"a file whose writer holds its lock", [&] {
             std::ofstream(tmp / "f") << "x";
             const int fd = ::open((tmp / "f").c_str(), O_RDONLY | O_CLOEXEC);
             // The exclusive lock lasts as long as fd stays open, so the removal sees a holder and
             // must answer EBUSY.
             EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
             return fd;
         }, Whose::Anyone, EBUSY},
        {"a link to a file", [&] { fs::create_symlink(victim, tmp / "f"); return -1; }, Whose::Anyone, ELOOP},
        {"a pipe", [&] { EXPECT_EQ(::mkfifo((tmp / "f").c_str(), 0600), 0); return -1; }, Whose::Anyone, EINVAL},
        {"a folder", [&] { fs::create_directory(tmp / "f"); return -1; }, Whose::Anyone, EINVAL},
        {"nothing", [&] { return -1; }, Whose::Anyone, ENOENT},
        {"our own file, when only ours may go", [&] { std::ofstream(tmp / "f") << "x"; return -1; }, Whose::Ours, 0},
        {"another user's file, when only ours may go", [&] {
             std::ofstream(tmp / "f") << "x";
             EXPECT_EQ(::chown((tmp / "f").c_str(), 65534, 65534), 0);
             return -1;
         }, Whose::Ours, EPERM},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Skips only the row that needs chown to another user when the test does not run as root.
        if (row.expected == EPERM && ::geteuid() != 0) continue;  // only root can give a file away
        std::ofstream(victim) << "keep";
        const int held = row.plant();
        const bool was_there = fs::symlink_status(tmp / "f").type() != fs::file_type::not_found;
        EXPECT_EQ(platform::posix::remove_unlocked(dir, "f", row.whose), row.expected);
        // The name must be gone exactly when it existed and the call returned 0. For example, in
        // the "nothing" row was_there is false, so the name must still be absent. In the link row
        // the result is ELOOP, so the link must remain.
        EXPECT_EQ(fs::symlink_status(tmp / "f").type() != fs::file_type::not_found, was_there && row.expected != 0);
        EXPECT_EQ(read(victim), "keep");
        if (held >= 0) ::close(held);
        // remove_all clears a file, a folder, a link or a pipe alike, so the next row starts with
        // "f" absent.
        fs::remove_all(tmp / "f");
    }
}

// remove_unlocked_open gets a descriptor opened earlier. The name may go only while it still
// refers to that same open file; whatever took the name in the meantime stays.
TEST_F(LinuxSteps, ANameThatMovedOnToAnotherFileIsNotRemoved) {
    const fs::path name = tmp / "f";
    struct Row {
        const char* what;
        std::function<void()> after_open;
        int expected;
        const char* left;  // what the name holds afterwards, or nullptr for nothing
    };
    const Row rows[] = {
        {"the name still names it", [] {}, 0, nullptr},
        {"another file renamed over it", [&] {
             std::ofstream(tmp / "new") << "newcomer";
             fs::rename(tmp / "new", name);
         }, EBUSY, "newcomer"},
        {"a link put in its place", [&] {
             fs::remove(name);
             std::ofstream(tmp / "target") << "newcomer";
             fs::create_symlink(tmp / "target", name);
         }, EBUSY, "newcomer"},
        {"already removed", [&] { fs::remove(name); }, ENOENT, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::ofstream(name) << "old";
        const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        // The change happens between open and the call, which is the window the function must
        // detect.
        row.after_open();
        EXPECT_EQ(platform::posix::remove_unlocked_open(dir, "f", fd), row.expected);
        ::close(fd);
        // In the link row, reading follows the link into "target", which also holds "newcomer".
        if (row.left) EXPECT_EQ(read(name), row.left);
        else EXPECT_EQ(fs::symlink_status(name).type(), fs::file_type::not_found);
        fs::remove_all(name);
        fs::remove_all(tmp / "target");
    }
}

}  // namespace

namespace {

// The tag generator is injected. "a" meets an existing file and "b" meets a dangling link, so "c"
// wins. This makes next equal 3, proving the generator was called exactly three times, and the
// name comes out as prefix + tag + suffix.
TEST_F(LinuxSteps, AUniqueFileNeverTakesANameThatExists) {
    // A tag that repeats: the taken names are tried again with the next one.
    std::ofstream(tmp / ".p-a.s") << "taken";
    // The link points at a path that does not exist. A create that followed it would make
    // "made-through-the-link", which is checked for absence below.
    fs::create_symlink(tmp / "made-through-the-link", tmp / ".p-b.s");
    const std::vector<std::string> tags{"a", "b", "c"};
    std::size_t next = 0;
    std::string name;
    const int fd = platform::posix::create_unique_file(dir, ".p-", ".s", O_WRONLY, 0600, name,
                                                       [&] { return tags[next++]; });
    ASSERT_GE(fd, 0) << std::strerror(errno);
    EXPECT_EQ(name, ".p-c.s");
    EXPECT_EQ(next, 3u);
    struct stat st {};
    ASSERT_EQ(::fstat(fd, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // Close-on-exec is set even though the flags passed in were only O_WRONLY.
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
    ::close(fd);
    EXPECT_EQ(read(tmp / ".p-a.s"), "taken");
    EXPECT_FALSE(fs::exists(tmp / "made-through-the-link"));

    // Every try taken: EEXIST, nothing made.
    const int none = platform::posix::create_unique_file(dir, ".p-", ".s", O_WRONLY, 0600, name, [] { return "a"; });
    EXPECT_EQ(none, -1);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(read(tmp / ".p-a.s"), "taken");

    // The real tags: two files, two names.
    std::string first, second;
    const int f1 = platform::posix::create_unique_file(dir, "x.", ".part", O_RDWR, 0600, first);
    const int f2 = platform::posix::create_unique_file(dir, "x.", ".part", O_RDWR, 0600, second);
    ASSERT_GE(f1, 0);
    ASSERT_GE(f2, 0);
    EXPECT_NE(first, second);
    // With the built-in tags, the name is "x." plus a 12-character tag plus ".part", so 2 + 12 + 5
    // = 19 characters.
    EXPECT_EQ(first.size(), std::string("x.").size() + 12 + std::string(".part").size());
    ::close(f1);
    ::close(f2);
}

}  // namespace

namespace {

// Rows trace environment_with. A set removes any old entry of that name and appends "NAME=value"
// at the end. A nullopt removes the entry, including a bare "A" with no '=', but not "AB=1".
// Changes apply in their given order: {"T=old","K=1"} becomes {"T=t","P=9"}.
TEST(ExecArgs, TheEnvironmentWithItsChanges) {
    using platform::posix::EnvChanges;
    struct Row {
        const char* what;
        std::vector<std::string> env;
        EnvChanges changes;
        std::vector<std::string> expected;
    };
    const Row rows[] = {
        {"nothing changed", {"A=1", "B=2"}, {}, {"A=1", "B=2"}},
        {"one set anew goes last", {"A=1", "B=2"}, {{"A", "3"}}, {"B=2", "A=3"}},
        {"one taken out, a prefix of its name kept", {"AB=1", "A=2", "A"}, {{"A", std::nullopt}}, {"AB=1"}},
        {"a value holding '='", {}, {{"X", "a=b"}}, {"X=a=b"}},
        {"several in their order", {"T=old", "K=1"}, {{"T", "t"}, {"P", "9"}, {"K", std::nullopt}}, {"T=t", "P=9"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(platform::posix::environment_with(row.env, row.changes), row.expected);
    }
    // ExecArgs must expose null-terminated argv and envp arrays of the kind the exec calls take.
    const platform::posix::ExecArgs exec({"prog", "-x"}, {"A=1"});
    EXPECT_STREQ(exec.argv()[0], "prog");
    EXPECT_STREQ(exec.argv()[1], "-x");
    EXPECT_EQ(exec.argv()[2], nullptr);
    EXPECT_STREQ(exec.envp()[0], "A=1");
    EXPECT_EQ(exec.envp()[1], nullptr);
}

// Makes close_range fail as on a kernel before it (ENOSYS); false when filters cannot be set here.
bool without_close_range() {
    // The filter loads the system-call number. If it is close_range, the filter returns the error
    // ENOSYS; every other call is allowed.
    struct sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_close_range, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog prog {};
    prog.len = sizeof filter / sizeof filter[0];
    prog.filter = filter;
    // Unprivileged seccomp requires no_new_privs first. Probing close_range afterwards confirms
    // the filter really answers ENOSYS. The filter stays for the process's lifetime, which is why
    // only forked children call this.
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) == 0 &&
           ::syscall(SYS_close_range, 1000u, 1000u, 0u) != 0 && errno == ENOSYS;
}

TEST(ExecArgs, ADescriptorRangeIsClosedButTheOneKept) {
    // Seven open/closed bits give at most 127, so an exit status of 255 cannot be mistaken for a
    // mask.
    constexpr int kNoFilter = 255;  // no mask of seven descriptors
    struct Row {
        const char* what;
        bool old_kernel;
        int first, keep;
        std::vector<int> open_after;  // of 0, 1, 2 and 20 to 23
    };
    // Rows name the first descriptor to close from and the one to keep. For example, first 3 with
    // keep 2 closes 20 to 23 and leaves only 0, 1 and 2 open.
    const Row rows[] = {
        {"kept in the middle", false, 21, 22, {0, 1, 2, 20, 22}},
        {"kept first", false, 20, 20, {0, 1, 2, 20}},
        {"kept below the range", false, 21, 1, {0, 1, 2, 20}},
        {"kept in the middle, without close_range", true, 21, 22, {0, 1, 2, 20, 22}},
        {"kept below the range, without close_range", true, 3, 2, {0, 1, 2}},
    };
    const int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(null_fd, 0);
    // The parent puts /dev/null on descriptors 20 to 23 so that each forked child inherits them.
    for (int fd = 20; fd <= 23; ++fd) ASSERT_EQ(::dup2(null_fd, fd), fd);
    ::close(null_fd);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The closing and any filter happen in the child, so the test process keeps its
        // descriptors and its system calls.
        if (child == 0) {
            if (row.old_kernel && !without_close_range()) ::_exit(kNoFilter);
            platform::posix::close_descriptors_from(row.first, row.keep);
            int open = 0, bit = 0;
            // Bit i is set when the i-th listed descriptor is still open, since F_GETFD fails on a
            // closed one. For example, {0,1,2,20,22} open gives 1+2+4+8+32 = 47.
            for (int fd : {0, 1, 2, 20, 21, 22, 23}) open |= (::fcntl(fd, F_GETFD) >= 0 ? 1 : 0) << bit++;
            ::_exit(open);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        // A child that could not set the filter counts as a failure rather than a skip.
        if (WEXITSTATUS(status) == kNoFilter) {
            ADD_FAILURE() << "no system-call filter could be set here";
            continue;
        }
        int expected = 0, bit = 0;
        for (int fd : {0, 1, 2, 20, 21, 22, 23})
            expected |= (std::count(row.open_after.begin(), row.open_after.end(), fd) ? 1 : 0) << bit++;
        EXPECT_EQ(WEXITSTATUS(status), expected);
    }
    // Closes the parent's own copies of descriptors 20 to 23.
    for (int fd = 20; fd <= 23; ++fd) ::close(fd);
}

}  // namespace
