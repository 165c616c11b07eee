// The process on Linux: POSIX descriptors and signals, pthreads.
#include <fcntl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "platform/process.h"
#include "platform/linux/exec_args.h"
#include "platform/linux/write_all.h"

namespace platform {
namespace {

using platform::posix::current_environment;
using platform::posix::write_all;

// The handler writes to end 1 and the caller watches end 0. Both stay -1 until
// quit_signal_descriptor creates them, and also if socketpair fails.
int g_quit_pipe[2] = {-1, -1};

// A snapshot of the environment, taken by the first keep_start_environment call; forget_variables
// removes names from it as well.
std::optional<std::vector<std::string>> g_start_environment;
std::vector<std::string> g_start_arguments;

// Does only a one-byte write, which is allowed inside a signal handler, and restores errno so the
// interrupted code sees its own value.
void on_quit_signal(int) {
    const int saved = errno;
    char c = 1;
    [[maybe_unused]] auto n = ::write(g_quit_pipe[1], &c, 1);
    errno = saved;
}

}  // namespace

// Only the first call takes the snapshot; later calls keep it.
void keep_start_environment() {
    if (!g_start_environment) g_start_environment = current_environment();
}

// Without a snapshot, the live environment is used.
std::vector<std::string> start_environment() { return g_start_environment ? *g_start_environment : current_environment(); }

// Only the first call with a non-empty argv is kept.
void keep_start_arguments(int argc, char** argv) {
    if (g_start_arguments.empty()) g_start_arguments.assign(argv, argv + argc);
}

std::vector<std::string> start_arguments() { return g_start_arguments; }

// Removes the names from the live environment and from the snapshot, so programs later started
// with start_environment do not get them either.
void forget_variables(const std::vector<std::string>& names) {
    posix::EnvChanges out;
    for (const auto& name : names) {
        ::unsetenv(name.c_str());
        out.push_back({name, std::nullopt});
    }
    if (g_start_environment) g_start_environment = posix::environment_with(std::move(*g_start_environment), out);
}

// Ignoring SIGPIPE makes a write to a closed pipe fail with EPIPE instead of ending the process.
void init_console() { std::signal(SIGPIPE, SIG_IGN); }

void console_write(Stream s, std::string_view text) {
    (void)write_all(s == Stream::Out ? STDOUT_FILENO : STDERR_FILENO, text);
}

bool append_to_file(const std::filesystem::path& path, std::string_view text) {
    // The file may sit in a folder every user can write: a link, a pipe or another user's file
    // planted under its name is never written through (O_NONBLOCK: opening a pipe cannot hang).
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0) return false;
    struct stat st {};
    // A link count other than 1 means the name is a hard link that shares its file with another
    // name, so nothing is written through it.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_nlink != 1) {
        ::close(fd);
        return false;
    }
    (void)write_all(fd, text);
    ::close(fd);
    return true;
}

// Sets things up once. The handlers are installed only when socketpair succeeded; otherwise every
// call returns -1. SA_RESTART resumes system calls the signal interrupted.
int quit_signal_descriptor() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_quit_pipe) != 0) return;
        struct sigaction sa {};
        sa.sa_handler = on_quit_signal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        sigaction(SIGINT, &sa, nullptr);
        sigaction(SIGTERM, &sa, nullptr);
    });
    return g_quit_pipe[0];
}

// Takes one byte, which is one received signal, so each signal is handled once.
void read_quit_signal(int fd) {
    char c;
    [[maybe_unused]] auto n = ::read(fd, &c, 1);
}

void exit_now(int code) { ::_exit(code); }

// Runs fn on a new thread with the requested stack size and blocks until it ends, so passing fn's
// address stays valid. Returns 0, or the pthread error code.
int run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& fn) {
    pthread_attr_t attr;
    int rc = pthread_attr_init(&attr);
    if (rc != 0) return rc;
    rc = pthread_attr_setstacksize(&attr, stack_bytes);
    if (rc == 0) {
        pthread_t thread;
        auto body = [](void* p) -> void* {
            (*static_cast<const std::function<void()>*>(p))();
            return nullptr;
        };
        rc = pthread_create(&thread, &attr, body, const_cast<std::function<void()>*>(&fn));
        if (rc == 0) pthread_join(thread, nullptr);
    }
    pthread_attr_destroy(&attr);
    return rc;
}

void name_this_thread(const char* name) { pthread_setname_np(pthread_self(), name); }

// True when /dev/dri holds a render node; a missing or unreadable folder sets ec and ends the loop
// with false.
bool has_gpu() {
    std::error_code ec;
    for (auto& e : std::filesystem::directory_iterator("/dev/dri", ec))
        if (e.path().filename().string().rfind("renderD", 0) == 0) return true;
    return false;
}

}  // namespace platform
