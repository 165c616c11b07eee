/*
 * Builds environments and the null-ended argument arrays execve takes before a fork, and closes
 * inherited descriptors in the child, by close_range or else a bounded loop of close calls.
 */
#include "platform/linux/exec_args.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <string_view>

extern char** environ;

namespace platform::posix {

std::vector<std::string> current_environment() {
    std::vector<std::string> out;
    for (char** e = environ; e && *e; ++e) out.emplace_back(*e);
    return out;
}

std::vector<std::string> environment_with(std::vector<std::string> env, const EnvChanges& changes) {
    // An entry's name is all before its first '=', or the whole entry without one; {"A=1","B=2"}
    // with A set to "3" and B taken out gives {"A=3"}.
    std::erase_if(env, [&](const std::string& entry) {
        const std::string_view name = std::string_view(entry).substr(0, entry.find('='));
        return std::any_of(changes.begin(), changes.end(), [&](const auto& change) { return change.first == name; });
    });
    for (const auto& [name, value] : changes)
        if (value) env.push_back(name + "=" + *value);
    return env;
}

ExecArgs::ExecArgs(std::vector<std::string> argv, std::vector<std::string> envp)
    : argv_strings_(std::move(argv)), envp_strings_(std::move(envp)) {
    // These pointers stay valid because the string vectors are never changed after this.
    for (auto& s : argv_strings_) argv_.push_back(s.data());
    argv_.push_back(nullptr);
    for (auto& s : envp_strings_) envp_.push_back(s.data());
    envp_.push_back(nullptr);
}

namespace {

void close_span(unsigned first, unsigned last) {
    if (first > last) return;
    if (::syscall(SYS_close_range, first, last, 0u) == 0) return;
    // getrlimit is a plain system call, safe here in practice though POSIX does not list it.
    struct rlimit limit {};
    // The loop stops at the open-file limit less one, 1023 for a limit of 1024; an unknown,
    // infinite or over 2^20 limit gives 65535.
    unsigned top = 65535;
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur > 0 && limit.rlim_cur != RLIM_INFINITY &&
        limit.rlim_cur <= (1u << 20))
        top = static_cast<unsigned>(limit.rlim_cur) - 1;
    for (unsigned fd = first; fd <= std::min(last, top); ++fd) ::close(static_cast<int>(fd));
}

}  // namespace

void close_descriptors_from(int first, int keep) {
    if (keep >= first) {
        // With first 3 and keep 5 this closes 3 to 4, then 6 up.
        if (keep > first) close_span(static_cast<unsigned>(first), static_cast<unsigned>(keep - 1));
        close_span(static_cast<unsigned>(keep) + 1, ~0u);
    } else {
        close_span(static_cast<unsigned>(first), ~0u);
    }
}

}  // namespace platform::posix
