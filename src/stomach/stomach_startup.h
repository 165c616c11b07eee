#pragma once
// What the stomach does once when the program starts.
#include "shell/app.h"

namespace mewlark {

// Removes what a copy killed with the program left in the stomach folder.
void clear_stomach_leftovers(shell::App app);

}  // namespace mewlark
