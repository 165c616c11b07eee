#pragma once
// What the stomach does once when the program starts.
#include "platform/files.h"
#include "shell/app.h"

namespace mewlark {

// Removes what a copy killed with the program left in the stomach folder.
void clear_stomach_leftovers(shell::App app);

// The file system the stomach's commands work on; null for the machine's own (tests hold it).
void set_stomach_files(platform::Files* files);

}  // namespace mewlark
