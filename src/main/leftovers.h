#pragma once
// What downloads leave when the program is killed during them, or after an installer was used.
#include <string_view>

namespace mewlark {

// Removes used or refused installers and the partial files of killed downloads (installers and the
// speech model). Called at start, before any download can run.
void remove_download_leftovers(std::string_view app_identifier);

}  // namespace mewlark
