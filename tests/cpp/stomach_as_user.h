#pragma once
// Steps of a stomach test run in a child process, and as an ordinary user would run them: even as
// root, without the power to read or write past a file's mode.
#include <fcntl.h>
#include <linux/capability.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace mewlark::test {

// Runs `body` in a child process (so the trash library reads this test's data home afresh) and
// answers what it reported: "" when all went well, else what went wrong. A child that has not ended
// within `bound` is killed and reported as hanging.
inline std::string in_child(const std::function<std::string()>& body,
                            std::chrono::seconds bound = std::chrono::seconds(20)) {
    int pipefd[2];
    if (::pipe(pipefd) != 0) return "no pipe";
    const pid_t child = ::fork();
    if (child < 0) return "no fork";
    if (child == 0) {
        ::close(pipefd[0]);
        const std::string said = body();
        std::size_t off = 0;
        while (off < said.size()) {
            const ssize_t n = ::write(pipefd[1], said.data() + off, said.size() - off);
            if (n <= 0) break;
            off += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(pipefd[1]);
    const auto deadline = std::chrono::steady_clock::now() + bound;
    int status = 0;
    pid_t done = 0;
    while ((done = ::waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (done == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        ::close(pipefd[0]);
        return "no answer within " + std::to_string(bound.count()) + " s";
    }
    std::string said;
    char buf[4096];
    for (ssize_t n; (n = ::read(pipefd[0], buf, sizeof buf)) > 0;) said.append(buf, static_cast<std::size_t>(n));
    ::close(pipefd[0]);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the child ended abnormally: " + said;
    return said;
}

// Lets the mode bits of files hold for this process (its only thread: capabilities are per
// thread, and threads started later inherit them) even when it runs as root.
inline bool drop_file_override() {
    __user_cap_header_struct head{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct caps[2]{};
    if (::syscall(SYS_capget, &head, caps) != 0) return false;
    for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
        caps[cap / 32].effective &= ~(1u << (cap % 32));
        caps[cap / 32].permitted &= ~(1u << (cap % 32));
    }
    return ::syscall(SYS_capset, &head, caps) == 0;
}

// What as_user answers where no process can be kept from reading a file it may not read.
inline constexpr const char* kNoOrdinaryUser = "this system cannot take the power to read every file away";

// Runs `body` in a child that reads and writes files as an ordinary user: the power to pass by
// their modes is dropped, and shown gone on a file nobody may read. Answers body's report, or
// kNoOrdinaryUser.
inline std::string as_user(const std::function<std::string()>& body) {
    return in_child([&]() -> std::string {
        if (!drop_file_override()) return kNoOrdinaryUser;
        char probe[] = "/tmp/mewlark-unreadable-XXXXXX";
        const int fd = ::mkstemp(probe);
        if (fd < 0) return "no file to try the power on";
        ::fchmod(fd, 0);
        ::close(fd);
        const int read = ::open(probe, O_RDONLY | O_CLOEXEC);
        ::unlink(probe);
        if (read >= 0) {
            ::close(read);
            return kNoOrdinaryUser;
        }
        return body();
    });
}

}  // namespace mewlark::test
