#pragma once
// A downloaded installer of a newer version: the bytes it must begin with, how its file name ends,
// whether this user may replace the running program, and starting it. The updater downloads it,
// checks it and hands it over here complete.
//
// Windows form: an executable beginning with "MZ", named ..."_x64-setup.exe", started with the
// installer's path followed by the update switches, detached (CreateProcess, no creation flags, no
// wait); the installer asks for the rights it needs itself. Linux form: the newer program itself,
// one ELF file named ..."_" + the machine + "-linux", made executable for the user alone and
// started detached, in its own session, with the same switches and the handover below in its
// environment; the user must be able to write the folder of the running program's file.
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace platform {

inline constexpr std::string_view kWindowsInstallerMagic = "MZ";
inline constexpr std::string_view kWindowsInstallerSuffix = "_x64-setup.exe";
inline constexpr std::string_view kElfMagic = "\x7f" "ELF";
#if defined(__x86_64__)
inline constexpr std::string_view kLinuxInstallerSuffix = "_x86_64-linux";
#elif defined(__aarch64__)
inline constexpr std::string_view kLinuxInstallerSuffix = "_aarch64-linux";
#else
inline constexpr std::string_view kLinuxInstallerSuffix = "_linux";
#endif

// What the running program tells the newer one it starts (Linux form): the file to replace and the
// process to wait for.
inline constexpr char kUpdateTargetVariable[] = "MEWLARK_UPDATE_TARGET";
inline constexpr char kUpdateStarterVariable[] = "MEWLARK_UPDATE_PID";

class Installer {
public:
    virtual ~Installer() = default;
    // The first bytes of every valid installer file.
    virtual std::string_view magic() const = 0;
    // What follows the product name and version in the installer's file name.
    virtual std::string_view name_suffix() const = 0;
    // Whether an installer started by this user can replace the running program; asked before
    // anything is downloaded. The error text names the file.
    virtual shell::Result<void> check_replaceable() const = 0;
    // Starts the installer with args after its path and does not wait for it: it outlives this
    // process. Errors are one-line system descriptions.
    virtual shell::Result<void> launch(const std::filesystem::path& file,
                                       const std::vector<std::string>& args) = 0;
};

// This platform's installer.
std::unique_ptr<Installer> make_installer();

// The newer program's side of an update (Linux form): it waits for the program that started it to
// end, puts its own file in place of that program's and starts it again.
class UpdateHandover {
public:
    struct Told {
        std::filesystem::path target;  // the installed program's file
        int starter = 0;               // the process that started us
    };
    virtual ~UpdateHandover() = default;
    // What the starting program left in the environment; nothing when it left nothing usable.
    virtual std::optional<Told> told() const = 0;
    // A path that reads the file of the program running now (the newer one).
    virtual std::filesystem::path running_program() const = 0;
    // Whether the process has ended within the limit.
    virtual bool wait_for_end(int pid, std::chrono::milliseconds limit) = 0;
    // Copies source into a new file beside target, gives it target's mode, flushes it and renames it
    // over target. A failure leaves target as it was and nothing beside it.
    virtual shell::Result<void> replace(const std::filesystem::path& source, const std::filesystem::path& target) = 0;
    // Starts the program without arguments, detached, without the handover in its environment.
    virtual shell::Result<void> start(const std::filesystem::path& program) = 0;
};

std::unique_ptr<UpdateHandover> make_update_handover();

}  // namespace platform
