#pragma once
// The icon of a dropped file as the page paints it: RGBA pixels in base64.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_icons.h"
#include "shell/json.h"

namespace mewlark {

using IconSource = std::function<base::Result<platform::IconPixels>(const std::string& path, bool by_extension)>;

// Icon by the file itself, else by its name's extension; logs the outcome either way.
base::Result<shell::Json> file_icon_answer(const std::string& path, const IconSource& source);

// An icon drawn without any alpha: black stays transparent, every other pixel becomes opaque.
void repair_alpha(std::vector<uint8_t>& rgba);
std::string base64(const std::vector<uint8_t>& bytes);

}  // namespace mewlark
