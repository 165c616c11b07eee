/*
 * Helpers that both sides of the update share. own_program locates the running program's file, and
 * own_plain_file vets a stat seen without following links. identity_of and same_file tell whether
 * two stats name one file by "device:inode". The rest gives the leftover-copy prefix, the
 * hand-over variables to strip, and an environment number parser.
 */
#include "platform/linux/update_files.h"

#include <errno.h>
#include <unistd.h>

#include <cstdlib>
#include <iterator>

#include "platform/installer.h"
#include "platform/paths.h"

namespace platform::update {

base::Result<std::filesystem::path> own_program() {
    std::filesystem::path self = platform::executable_path();
    if (self.empty()) return base::err("/proc/self/exe: cannot tell where the program's file is");
    return self;
}

base::Result<void> own_plain_file(const std::filesystem::path& shown, const struct stat& st) {
    if (S_ISLNK(st.st_mode)) return base::err(shown.string() + ": is a symbolic link");
    if (!S_ISREG(st.st_mode)) return base::err(shown.string() + ": not a plain file");
    // Checked against the effective uid, not the real one.
    if (st.st_uid != ::geteuid()) return base::err(shown.string() + ": belongs to another user");
    return {};
}

std::string identity_of(const struct stat& st) { return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino); }

bool same_file(const std::string& told, const struct stat& now) {
    const std::string id = identity_of(now);
    // The colon after the id keeps "12:345" from matching told "12:34", while a told
    // "12:34:500:99" still matches because its extra fields are ignored.
    return told == id || told.starts_with(id + ":");
}

std::string leftover_prefix(const std::string& name) { return "." + name + ".update-"; }

posix::EnvChanges handover_taken_out() {
    posix::EnvChanges out;
    for (const char* name : kHandoverVariables) out.push_back({name, std::nullopt});
    return out;
}

std::optional<int> number(const char* text) {
    if (!text) return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    // Anything but a whole non-negative decimal is rejected, so "7x", "", "-1" and overflow all
    // give nullopt.
    if (errno != 0 || end == text || *end != '\0' || v < 0 || v > 0x3fffffff) return std::nullopt;
    return static_cast<int>(v);
}

}  // namespace platform::update
