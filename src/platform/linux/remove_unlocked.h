#pragma once
// Removing a file nobody holds a lock on: a file still being written is locked by its writer for as
// long as it lives, so one left by a writer that was killed can go while a live one stays.
#include <sys/types.h>

namespace platform::posix {

enum class Whose { Anyone, Ours };

// Removes the plain file `name` of the folder dir_fd (AT_FDCWD: a path) unless another holds its lock.
// It is opened without following a link and locked without waiting, and removed only while the name
// still names the file locked. 0, or the errno: EBUSY when the lock is held or the name moved on to
// another file, ENOLCK where the file system has no locks (the file stays), ELOOP for a link,
// EINVAL for what is not a plain file, EPERM for another user's
// file when only ours may go.
int remove_unlocked(int dir_fd, const char* name, Whose whose = Whose::Anyone);

// The same for a file already open as fd (its lock taken here): removed only while `name` names it.
int remove_unlocked_open(int dir_fd, const char* name, int fd, Whose whose = Whose::Anyone);

}  // namespace platform::posix
