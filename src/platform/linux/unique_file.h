#pragma once
// A new file under a name nobody has: for writing a file beside the one it will replace.
#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>

namespace platform::posix {

// Twelve random hexadecimal digits.
std::string random_tag();

// Creates prefix + a tag + suffix in the folder dir_fd, exclusively (never over a name that exists,
// never through a link), close-on-exec, with `access` (O_WRONLY or O_RDWR) and `mode`; a name that
// is taken is tried again with a new tag. The descriptor, with `name` set to the name, or -1 with
// errno set (EEXIST once every try met a taken name) and `name` the last one tried.
int create_unique_file(int dir_fd, std::string_view prefix, std::string_view suffix, int access, mode_t mode,
                       std::string& name, const std::function<std::string()>& tag = random_tag);

// The same, holding a shared lock (flock) on the file before anyone can see it under its name: a
// sweep that removes only unlocked files (remove_unlocked) never takes it from its writer. Made
// unnamed, locked, then named; on a file system without unnamed files, made under its name, locked
// and made again under another should a sweep have taken it before the lock. The lock goes with
// the descriptor (and its duplicates); another descriptor of the file may take a shared lock too
// before this one is closed, so that the file is never unlocked in between. On a file system
// without locks the file goes without one (sweeps leave every file there); a file that could not be
// locked for another reason is removed, and errno says why.
int create_locked_file(int dir_fd, std::string_view prefix, std::string_view suffix, int access, mode_t mode,
                       std::string& name, const std::function<std::string()>& tag = random_tag);

}  // namespace platform::posix
