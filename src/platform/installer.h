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
// ends only once the newer one has replaced the installed file and runs as it, so that a cat is
// always left. The user must own that file and be able to write its folder.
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
// What the newer program hands on to the installed file it starts as the coming cat: descriptors of
// the old program (a pidfd) and of that very file, for its last start with a clean environment.
inline constexpr char kUpdateOldVariable[] = "MEWLARK_UPDATE_OLD";
inline constexpr char kUpdateSelfVariable[] = "MEWLARK_UPDATE_SELF";
// Which file the installed path named when the update began (file_identity): the very file the old
// program runs from, and the only one replaced. An older program tells none; its file is then
// replaced as it is.
inline constexpr char kUpdateCheckedVariable[] = "MEWLARK_UPDATE_CHECKED";
// What the old program hands on to itself when it runs its own file once more at its very end: the
// coming cat's process number, for the last look, and the version now installed, which the program
// coming back, should the coming cat be gone, must not offer again.
inline constexpr char kUpdateEndingVariable[] = "MEWLARK_UPDATE_ENDING";
inline constexpr char kUpdateInstalledVariable[] = "MEWLARK_UPDATE_INSTALLED";
// Every variable of the hand-over: none reaches a program started later.
inline constexpr const char* kHandoverVariables[] = {
    kUpdateTargetVariable, kUpdateStarterVariable, kUpdateReportVariable, kUpdateOldVariable,
    kUpdateSelfVariable,   kUpdateCheckedVariable, kUpdateEndingVariable, kUpdateInstalledVariable};
// The byte the coming cat writes on that pipe: it runs the installed file, which is the newer one.
inline constexpr char kReplacedReport = 'R';
// The byte the newer program writes, followed by why, when it could not replace the installed file
// or could not start it.
inline constexpr char kRefusedReport = 'F';
// The byte it writes, followed by why, when the installed file is not the one the update began with.
inline constexpr char kChangedReport = 'C';
// How long the running program waits for that report before it ends the newer one and stays, and
// how long the coming cat waits for the old program to end before it ends it.
inline constexpr std::chrono::milliseconds kHandoverLimit{30'000};
// How the texts write a limit: whole seconds as "N s", else "N ms".
std::string limit_text(std::chrono::milliseconds limit);

// How a launch ended. Nothing is started until said so.
struct Launched {
    enum class End {
        NotReplaced,  // it did not replace the installed file (why: what became of it); this one stays
        Started,      // the newer program runs as the installed one; this program ends
        Refused,      // it could not replace the installed file (why: its own reason); this one stays
        Changed,      // the installed file is not the one this program runs from (why: which); it is
                      // left as it is and this one stays
        Replaced,     // the installed file is the newer one, but it did not take over (why); this one
                      // stays, and the newer version starts next time
    };
    End end = End::NotReplaced;
    std::string why;
};

// Which file a path names (Linux: its device and inode, not following a link), as a text to compare.
base::Result<std::string> file_identity(const std::filesystem::path& path);

// The installed program's file, checked to be the very file this program runs from: where the newer
// program goes, and which file that is, for the replace step to compare just before its rename.
struct ProgramFile {
    std::filesystem::path path;
    std::string identity;
};
// Why the installed file may not be replaced: this user may not (its own reason), or another
// program is installed there (not the file this program runs from; a restart runs it).
struct NotReplaceable : base::Error {
    bool another = false;
    NotReplaceable() = default;
    NotReplaceable(base::Error e, bool other = false) : base::Error(std::move(e)), another(other) {}
};

class Installer {
public:
    virtual ~Installer() = default;
    // The first bytes of every valid installer file.
    virtual std::string_view magic() const = 0;
    // What follows the product name and version in the installer's file name.
    virtual std::string_view name_suffix() const = 0;
    // Whether an installer started by this user can replace the running program; asked before
    // anything is downloaded, at every try. Linux: the installed path must be a plain file of this
    // user's own (no link), the very file this program runs from, in a folder the user may write.
    // The error text names the file.
    virtual base::Result<ProgramFile, NotReplaceable> check_replaceable() = 0;
    // Starts the installer with args after its path, to replace `target` (as check_replaceable
    // answered it). checked is a read-only descriptor of the file as it was checked (not taken
    // over). Windows: detached, not waited for. Linux: that very descriptor is executed, never the
    // name, with the user's environment as this program got it plus the handover; the call answers
    // only once the installed file runs as the newer program. When the newer program ends, says
    // something else or nothing within the limit (it is then ended), the installed file is compared
    // with the checked one to say whether it was replaced. why texts are one-line descriptions.
    virtual Launched launch(int checked, const std::filesystem::path& file, const ProgramFile& target,
                            const std::vector<std::string>& args) = 0;
    // Asked after a launch that answered Started, with `checked` still open, before this program
    // begins to end: Started while the newer program still runs. One that has ended, or is stopped
    // (it could open no cat, and one continued after this program had gone would find none to take
    // over from), is ended; the answer then says whether the installed file was replaced, as
    // launch's does, and this program stays as it is.
    virtual Launched taken_over() = 0;
    // The very end, once this program has closed its windows and written out what it keeps: it runs
    // its own file again (Linux), which looks at the newer program last thing (last_look) and ends
    // at once while that still runs, or else carries on as the cat. installed: the version now
    // installed. Answers only when it could not run itself.
    virtual base::Error leave(const std::string& installed) = 0;
};

// This platform's installer; limit: how long a newer program has to take over.
std::unique_ptr<Installer> make_installer(std::chrono::milliseconds limit = kHandoverLimit);

// What leave hands on to the program it runs again, taken out of its environment: nothing when this
// process was not run so.
struct Ending {
    int coming_cat = 0;     // its child, by number
    std::string installed;  // the version now installed
};
std::optional<Ending> update_ending();
// The last look at the coming cat: nothing while it runs. One that has ended or is stopped is ended
// and reaped, and the answer says how it went.
std::optional<std::string> last_look(int coming_cat);

// Removes what an interrupted replacement left beside the running program's file (Linux:
// "." + its name + ".update-" + a tag), except a file a replacement is still writing.
void remove_update_leftovers();

// The newer program's side of an update (Linux form), in two steps of one process. Started by the
// old program, it watches the old one, puts its own file in place of the installed one while the
// old one still runs and starts that installed file: the coming cat. The coming cat reports, waits
// for the old program to end and starts itself once more as the plain installed program. Until the
// report the old program stays the cat; from it on the coming cat runs the newer file.
class UpdateHandover {
public:
    struct Told {
        std::filesystem::path target;  // the installed program's file
        int starter = 0;               // the process that started us
        std::string checked;           // target's file_identity when the update began; empty: not told
    };
    // Why the replace step failed.
    enum class Refusal {
        Failed,   // the installed file could not be replaced
        Changed,  // it is not the file the old program runs from
    };
    struct ReplaceError : base::Error {
        Refusal kind = Refusal::Failed;
        ReplaceError() = default;
        ReplaceError(base::Error e, Refusal k = Refusal::Failed) : base::Error(std::move(e)), kind(k) {}
    };
    virtual ~UpdateHandover() = default;
    // What the starting program left in the environment; nothing when it left nothing usable.
    virtual std::optional<Told> told() const = 0;
    // Holds on to the starter (a pidfd), so that it is waited for and ended as the very process that
    // started us, never another that got its number. A starter that is gone already counts as ended.
    virtual base::Result<void> watch(int starter) = 0;
    // A path that reads the file of the program running now (the newer one).
    virtual std::filesystem::path running_program() const = 0;
    // Copies source into a new file beside target, gives it target's mode, flushes it and renames it
    // over target, keeping it open for start_coming_cat. Refuses a target that is not a plain file
    // of this user's own, or (Changed) whose file_identity just before the rename is not `checked`
    // (unless that is empty). A failure leaves target as it was and nothing beside it. Where the
    // file system has no locks, the copy goes without one.
    virtual base::Result<void, ReplaceError> replace(const std::filesystem::path& source,
                                                     const std::filesystem::path& target,
                                                     const std::string& checked) = 0;
    // Tells the starter why this step failed; it stays the cat.
    virtual void tell_refused(std::string_view why, Refusal kind) = 0;
    // Starts the file written by replace (the very file, not its name) as the coming cat, handing
    // on the report pipe and the starter. Answers only when that fails.
    virtual base::Result<void> start_coming_cat() = 0;

    // The coming cat's step: whether this process was started as one.
    virtual bool coming_cat() const = 0;
    // Tells the starter that the installed file runs as the newer program; false when nobody reads
    // any more (the starter is gone).
    virtual bool tell_replaced() = 0;
    // Whether the starter has ended within the limit (a zombie has ended).
    virtual bool wait_for_end(std::chrono::milliseconds limit) = 0;
    // Ends the starter at once.
    virtual void end() = 0;
    // Becomes the plain installed program: the same file, its path as the only argument, the user's
    // environment without the handover. Answers only when that fails.
    virtual base::Result<void> start_cat() = 0;
    // After a failed start_cat, this process goes on as the cat: the hand-over's variables leave its
    // environment (and the one kept from its start) and its descriptors are closed, so that nothing
    // it starts takes itself for a coming cat.
    virtual void fall_back() = 0;
};

std::unique_ptr<UpdateHandover> make_update_handover();

}  // namespace platform
