#pragma once
// The desktop's icon for a file's type, as plain pixels.
#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"

namespace platform {

struct IconPixels {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgba;  // rows top to bottom, R G B A per pixel
};

// The themed icon (else the style's generic file or folder icon) at the desktop's large icon size. by_extension: judge the type by the name only
// (the file need not exist); otherwise by the file's content, and the file must exist.
// Icons are drawn on the GUI thread; called from any other thread this waits for it.
base::Result<IconPixels> file_type_icon_blocking(const std::string& path, bool by_extension);

}  // namespace platform
