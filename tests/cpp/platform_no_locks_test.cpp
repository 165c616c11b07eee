// A file system without file locks (flock fails with ENOLCK: NFSv3 without its lock daemon) and
// without unnamed files (O_TMPFILE fails with EOPNOTSUPP), made by standing in for the two calls at
// the C library's door: the update's copies and downloads go on without locks, a file that could not
// be used is removed, the reason told is the real one, and sweeps leave what they cannot lock.
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

#include "platform/installer.h"
#include "platform/linux/remove_unlocked.h"
#include "platform/linux/unique_file.h"

namespace {

// What the file system lacks; flock fails with lock_errno while it is set.
std::atomic<int> lock_errno{0};
std::atomic<bool> no_unnamed{false};

template <class F>
F next_of(const char* name) {
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

int open_at(const char* real_name, int dir, const char* path, int flags, va_list ap) {
    const mode_t mode = (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(ap, mode_t) : 0;
    if (no_unnamed && (flags & O_TMPFILE) == O_TMPFILE) {
        errno = EOPNOTSUPP;
        return -1;
    }
    static auto real = next_of<int (*)(int, const char*, int, ...)>(real_name);
    return real(dir, path, flags, mode);
}

}  // namespace

extern "C" int flock(int fd, int op) {
    if (const int e = lock_errno.load()) {
        errno = e;
        return -1;
    }
    static auto real = next_of<int (*)(int, int)>("flock");
    return real(fd, op);
}

extern "C" int openat(int dir, const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    const int fd = open_at("openat", dir, path, flags, ap);
    va_end(ap);
    return fd;
}

extern "C" int openat64(int dir, const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    const int fd = open_at("openat64", dir, path, flags, ap);
    va_end(ap);
    return fd;
}

namespace platform {
namespace {

namespace fs = std::filesystem;

std::set<std::string> names(const fs::path& dir) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename());
    return out;
}

class WithoutLocks : public ::testing::Test {
protected:
    fs::path tmp;
    void SetUp() override {
        char pattern[] = "/tmp/mewlark-no-locks-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        tmp = pattern;
    }
    void TearDown() override {
        lock_errno = 0;
        no_unnamed = false;
        fs::remove_all(tmp);
    }
};

// A new copy is made whatever the file system lacks; one whose lock fails for another reason goes,
// and that reason is told.
TEST_F(WithoutLocks, ACopyIsMadeWithoutLocksOrIsRemovedWithTheRealReason) {
    const struct {
        const char* what;
        int lock_fails;  // errno of flock, 0: locks work
        bool unnamed;    // O_TMPFILE works
        int error;       // 0: made
    } rows[] = {
        {"locks and unnamed files", 0, true, 0},
        {"no unnamed files", 0, false, 0},
        {"no locks", ENOLCK, true, 0},
        {"neither", ENOLCK, false, 0},
        {"a lock failing otherwise, unnamed", EIO, true, EIO},
        {"a lock failing otherwise, named", EIO, false, EIO},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const fs::path dir = tmp / row.what;
        fs::create_directory(dir);
        const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(dfd, 0);
        lock_errno = row.lock_fails;
        no_unnamed = !row.unnamed;
        std::string name;
        const int fd = posix::create_locked_file(dfd, ".mewlark.update-", "", O_WRONLY, S_IRUSR | S_IWUSR, name);
        const int e = errno;
        if (row.error == 0) {
            ASSERT_GE(fd, 0) << std::strerror(e);
            EXPECT_EQ(names(dir), std::set<std::string>{name});
            // A sweep that cannot lock it cannot tell it from a live writer's: it stays.
            EXPECT_EQ(posix::remove_unlocked(dfd, name.c_str()), row.lock_fails ? ENOLCK : EBUSY);
            EXPECT_TRUE(fs::exists(dir / name));
            ::close(fd);
        } else {
            EXPECT_EQ(fd, -1);
            EXPECT_EQ(e, row.error) << std::strerror(e);
            EXPECT_EQ(names(dir), std::set<std::string>{}) << "nothing is left behind";
        }
        ::close(dfd);
    }
}

// The newer program's copy of itself beside the installed file, on a file system with neither.
TEST_F(WithoutLocks, TheInstalledFileIsReplacedAndNothingIsLeftBesideIt) {
    lock_errno = ENOLCK;
    no_unnamed = true;
    fs::create_directory(tmp / "bin");
    std::ofstream(tmp / "bin/mewlark") << "old program";
    std::ofstream(tmp / "newer") << "newer program";
    auto r = make_update_handover()->replace(tmp / "newer", tmp / "bin/mewlark", "");
    ASSERT_TRUE(r) << r.error();
    std::ifstream in(tmp / "bin/mewlark");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "newer program");
    EXPECT_EQ(names(tmp / "bin"), std::set<std::string>{"mewlark"});
}

}  // namespace
}  // namespace platform
