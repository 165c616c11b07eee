#pragma once
// The stomach: a folder under the application data where eaten files and folders wait, each beside
// a sidecar (its stored name + ".meta") holding the path it came from. The folder is the only state.
// Nothing in it is ever deleted outright: an item leaves by going back to where it came from or to
// the trash, and no move ever replaces an existing file or folder.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/result.h"
#include "platform/files.h"
#include "platform/trash.h"
#include "shell/json.h"

namespace mewlark {

struct StomachEntry {
    std::string id;    // the stored name
    std::string name;  // the eaten item's own name (n_name for a collision)
    std::string orig;  // the path it was eaten from; "" without a readable record
};

// What a flush did: how many items went to the trash, how many stayed, and why the first that
// stayed did.
struct FlushOutcome {
    uint64_t flushed = 0;
    uint64_t stayed = 0;
    std::string why;
};

// What a meal did: how many paths were eaten, how many stayed where they were, and why the first
// that stayed did (its path, ": " and the cause).
struct EatOutcome {
    uint64_t eaten = 0;
    uint64_t stayed = 0;
    std::string why;
};

shell::OrderedJson entry_json(const StomachEntry& e);
// The flush's answer: the count alone when nothing stayed, else {flushed, stayed, why}.
shell::OrderedJson flush_json(const FlushOutcome& o);
// The meal's answer: the count alone when nothing stayed, else {eaten, stayed, why}.
shell::OrderedJson eat_json(const EatOutcome& o);
shell::OrderedJson entries_json(const std::vector<StomachEntry>& rows);

// The part of an id after its second "_", or the whole id.
std::string entry_name(std::string_view id);
// The final component of a path given as text (trailing separators do not count), or "file".
std::string final_component(std::string_view path);
// An errno as one line: the system's message and its number.
std::string os_error_text(int code);

class StomachStore {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;
    using DataFolder = std::function<base::Result<std::filesystem::path>()>;

    StomachStore(DataFolder data_folder, platform::Files& files, platform::Trash& trash, Clock clock);

    // The stomach folder, created with its parents.
    base::Result<std::filesystem::path> stomach_dir();
    // Stops at the first path that cannot be eaten; when that is the first, the answer is its
    // path, ": " and why.
    base::Result<EatOutcome> eat_file(const std::vector<std::string>& paths);
    base::Result<std::vector<StomachEntry>> stomach_list();
    base::Result<std::string> stomach_restore(const std::string& id);
    base::Result<FlushOutcome> stomach_flush();
    // Removes what a killed copy or record left half-written in the stomach (never an item, never
    // a file another process is still writing); answers how many went.
    uint64_t clear_leftovers();
    // Moves a file or folder to a free name; a file from another filesystem is copied and then
    // removed at its source. `to` is never replaced.
    base::Result<void> move_path(const std::filesystem::path& from, const std::filesystem::path& to);
    // The end of a move to another filesystem once `to` holds the copy: its name flushed, the source
    // checked unchanged (when held) and removed; on failure the copy goes so the item is in one place.
    base::Result<void> finish_cross_device(const std::filesystem::path& from, const std::filesystem::path& to,
                                           platform::HeldFile* held);

private:
    // Whether a stored name is free: both it and its sidecar name must be missing.
    int name_state(const std::filesystem::path& dir, const std::string& stored);
    base::Result<std::string> free_stored_name(const std::filesystem::path& dir, uint64_t ms,
                                                std::size_t index, uint64_t first_n,
                                                const std::string& name);
    base::Result<void> write_sidecar(const std::filesystem::path& dir, const std::string& stored,
                                      const std::string& origin);
    // The record's text; none when it is missing or fails the record checks (then logged).
    std::optional<std::string> read_origin(const std::filesystem::path& dir, const std::string& id,
                                           int* error = nullptr);
    // What the entry `n` is. A record proves itself: named as the record of a stored item and read
    // as one, beside that item or tagged with its name (its item left or is on its way in). Anything
    // that cannot be one is an item. Left unsure: one beside its item that cannot be read now (the
    // item waits with it), and a lone one whose read failed for a passing reason.
    struct RecordLook {
        enum Kind { Item, Record, Unsure } kind;
        std::string origin;  // a record's text
    };
    RecordLook look_at(const std::filesystem::path& dir, const std::string& n,
                       const std::unordered_set<std::string>& names);
    // Why a path may not be eaten because of where it lies: in the stomach, or holding it; empty
    // when it may.
    std::string_view stomach_refusal(const std::filesystem::path& dir, const std::string& path);
    uint64_t now_ms();

    DataFolder data_folder_;
    platform::Files& files_;
    platform::Trash& trash_;
    Clock clock_;
};

}  // namespace mewlark
