#pragma once
// Per-user folders.
#include <filesystem>
#include <string_view>

namespace platform {

// The per-user application-data folder of the program named `identifier`.
std::filesystem::path app_data_dir(std::string_view identifier);
// The current user's cache folder: $XDG_CACHE_HOME, else ~/.cache, else the user's own runtime
// folder ($XDG_RUNTIME_DIR, absolute); empty without any of them, never a folder every user shares.
std::filesystem::path cache_dir();
// An XDG base folder: $variable when it holds an absolute path (an empty or relative value is
// ignored, as the XDG base-directory rules ask), else below_home under $HOME; empty without a HOME.
std::filesystem::path xdg_base_dir(const char* variable, std::string_view below_home);
// The current user's temporary folder.
std::filesystem::path temp_dir();
// The running program's own file, links resolved; once that file has gone or another has been renamed
// over it (an update, a new install), the path it had. Empty when the system does not say.
std::filesystem::path executable_path();

}  // namespace platform
