#pragma once
// A downloaded installer of a newer version: the bytes it must begin with, how its file name ends,
// whether this user may replace the running program, and starting it. The updater downloads it,
// checks it and hands it over here complete.
//
// Windows form: an executable beginning with "MZ", named ..."_x64-setup.exe", started with the
// installer's path followed by the update switches, detached (CreateProcess, no creation flags, no
// wait); the installer asks for the rights it needs itself. Linux form: the newer program itself,
// one ELF file named ..."_" + the machine + "-linux", made executable for the user alone and
// started in its own session with the same switches and the handover below; the running program
// ends only once the newer one has replaced the installed file. The user must own that file and be
// able to write its folder.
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

// What the running program tells the newer one it starts (Linux form): the file to replace, the
// process to wait for, and the descriptor of the pipe on which the newer one reports back.
inline constexpr char kUpdateTargetVariable[] = "MEWLARK_UPDATE_TARGET";
inline constexpr char kUpdateStarterVariable[] = "MEWLARK_UPDATE_PID";
inline constexpr char kUpdateReportVariable[] = "MEWLARK_UPDATE_REPORT";
// The byte the newer program writes on that pipe once the installed file holds it and it is starting.
inline constexpr char kReplacedReport = 'R';
// How long the running program waits for that report before it ends the newer one and stays.
inline constexpr std::chrono::milliseconds kHandoverLimit{30'000};

class Installer {
public:
    virtual ~Installer() = default;
    // The first bytes of every valid installer file.
    virtual std::string_view magic() const = 0;
    // What follows the product name and version in the installer's file name.
    virtual std::string_view name_suffix() const = 0;
    // Whether an installer started by this user can replace the running program; asked before
    // anything is downloaded. Linux: the installed path must be a plain file of this user's own (no
    // link) in a folder the user may write. The error text names the file.
    virtual base::Result<void> check_replaceable() const = 0;
    // Starts the installer with args after its path. Windows: detached, not waited for. Linux: the
    // checked file itself is executed (through a descriptor, never by its name again) with the
    // user's environment as this program got it plus the handover; the call answers only once the
    // newer program has reported that it replaced the installed file and is starting. When it ends
    // without that report, or has not given it within kHandoverLimit (it is then ended), the error
    // says so with its exit status, and this program stays. Errors are one-line descriptions.
    virtual base::Result<void> launch(const std::filesystem::path& file,
                                       const std::vector<std::string>& args) = 0;
};

// This platform's installer.
std::unique_ptr<Installer> make_installer();

// Removes what an interrupted replacement left beside the running program's file (Linux:
// "." + its name + ".update-" + a tag), except a file a replacement is still writing.
void remove_update_leftovers();

// The newer program's side of an update (Linux form): it puts its own file in place of the
// installed one while the old program still runs, reports that, waits for the old program to end
// and becomes the installed program.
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
    // Copies source into a new file beside target, gives it target's mode, flushes it and renames it
    // over target, keeping it open for start_replaced. Refuses a target that is not a plain file of
    // this user's own. A failure leaves target as it was and nothing beside it.
    virtual base::Result<void> replace(const std::filesystem::path& source, const std::filesystem::path& target) = 0;
    // Tells the starter that the installed file has been replaced and the newer program is starting;
    // false when nobody reads any more (the starter is gone).
    virtual bool tell_replaced() = 0;
    // Whether the process has ended within the limit (a zombie has ended).
    virtual bool wait_for_end(int pid, std::chrono::milliseconds limit) = 0;
    // Ends the process at once.
    virtual void end(int pid) = 0;
    // Becomes the program written by replace (the very file, not its name), without arguments and
    // without the handover in its environment. Answers only when that fails.
    virtual base::Result<void> start_replaced() = 0;
};

std::unique_ptr<UpdateHandover> make_update_handover();

}  // namespace platform
