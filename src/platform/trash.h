#pragma once
// The desktop's Recycle Bin: items put there can be brought back by the user.
#include <filesystem>
#include <memory>

#include "base/result.h"

namespace platform {

class Trash {
public:
    virtual ~Trash() = default;
    // Moves one item (given by its absolute path) into the trash, or answers why it could not.
    // `origin` is the absolute path the trash records for it: where the desktop's restore puts it
    // back, and whose final name it is shown under. Give the item's own path when it has no other.
    // No trash is made or used inside `keep_out` (when given): an item whose own filesystem's
    // trash would lie there is copied into the home trash instead, a file or link at a time; so
    // is one on a filesystem where the user cannot make a trash (its top not theirs to write).
    virtual base::Result<void> move_to_trash(const std::filesystem::path& absolute,
                                              const std::filesystem::path& origin,
                                              const std::filesystem::path& keep_out = {}) = 0;
};

// The freedesktop trash of the user (the Trash folder of the data home, or the volume's own).
Trash& desktop_trash();

}  // namespace platform
