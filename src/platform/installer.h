#pragma once
// A downloaded installer of a newer version: the bytes it must begin with, how its file name ends,
// and starting it. The updater downloads it, checks it and hands it over here complete.
//
// Windows form: an executable beginning with "MZ", named ..."_x64-setup.exe", started with the
// installer's path followed by the update switches, detached (CreateProcess, no creation flags, no
// wait). Linux form: a self-contained AppImage beginning with the ELF magic, named ..."_x86_64.AppImage",
// made executable for the user alone and started detached, in its own session, with the same switches.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/result.h"

namespace platform {

inline constexpr std::string_view kWindowsInstallerMagic = "MZ";
inline constexpr std::string_view kWindowsInstallerSuffix = "_x64-setup.exe";
inline constexpr std::string_view kAppImageMagic = "\x7f" "ELF";
inline constexpr std::string_view kAppImageSuffix = "_x86_64.AppImage";

class Installer {
public:
    virtual ~Installer() = default;
    // The first bytes of every valid installer file.
    virtual std::string_view magic() const = 0;
    // What follows the product name and version in the installer's file name.
    virtual std::string_view name_suffix() const = 0;
    // Starts the installer with args after its path and does not wait for it: it outlives this
    // process. Errors are one-line system descriptions.
    virtual shell::Result<void> launch(const std::filesystem::path& file,
                                       const std::vector<std::string>& args) = 0;
};

// This platform's installer.
std::unique_ptr<Installer> make_installer();

}  // namespace platform
