#pragma once
// What both sides of the update (Linux form) share: the installed program's file and which file it
// is, the copies an update writes beside it, and the hand-over's variables and descriptors.
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/linux/exec_args.h"

namespace platform::update {

// The installed program's file: where the update puts the newer one.
base::Result<std::filesystem::path> own_program();
// A plain file of this user's own, seen without following a link.
base::Result<void> own_plain_file(const std::filesystem::path& shown, const struct stat& st);
// Which file it is: device and inode. A running program's file cannot be written in place, so a
// file with the same two is the same program.
std::string identity_of(const struct stat& st);
// Whether a told identity names the file now seen; an older program also told size and time,
// which are not compared.
bool same_file(const std::string& told, const struct stat& now);
// Why the installed file is not replaced: it is not the program that runs (after its path).
inline constexpr std::string_view kNotTheRunningProgram = ": not the file of the program that runs";
// The name of a copy beside the installed file starts with this.
std::string leftover_prefix(const std::string& name);

// Every variable of the hand-over, taken out of what a started program gets.
posix::EnvChanges handover_taken_out();
// A decimal number from the environment.
std::optional<int> number(const char* text);

// The descriptors the coming cat gets: the report pipe, the old program, its own file.
constexpr int kReportFd = 3;
constexpr int kOldFd = 4;
constexpr int kSelfFd = 5;
constexpr char kNoOld[] = "none";
// The longest reason the newer program sends; the rest is cut.
constexpr size_t kMaxReason = 2048;

}  // namespace platform::update
