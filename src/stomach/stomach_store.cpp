#include "stomach/stomach_store.h"

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "base/path_within.h"
#include "base/utf8.h"
#include "common/log.h"
#include "platform/errno_text.h"
#include "stomach/stomach_texts.h"

namespace mewlark {
namespace {

namespace fs = std::filesystem;
namespace text = stomach_text;
using base::err;
using base::Result;

// A run of ever longer names cannot go on once a name would not fit in a folder entry.
constexpr std::size_t kMaxNameBytes = 255;
constexpr int kMaxAttempts = 100000;
// A record holds one path; the system's paths are shorter than this.
constexpr std::size_t kMaxRecordBytes = 4096;
bool ends_with(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

std::string sidecar_of(std::string_view stored) { return std::string(stored) + std::string(text::kSidecarSuffix); }

// The names a copy and a record are written under before they are renamed into place.
std::string copy_working_name(int k) { return ".mewlark-copy-" + std::to_string(k) + ".part"; }
std::string record_working_name(int k) { return ".record-" + std::to_string(k) + std::string(text::kSidecarSuffix); }

bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool digits_between(std::string_view s, std::string_view head, std::string_view tail) {
    if (s.size() <= head.size() + tail.size() || s.substr(0, head.size()) != head || !ends_with(s, tail))
        return false;
    return all_digits(s.substr(head.size(), s.size() - head.size() - tail.size()));
}

// Stored names start with a time stamp, so these are never an eaten item.
bool is_working_name(std::string_view n) {
    return digits_between(n, ".mewlark-copy-", ".part") || digits_between(n, ".record-", text::kSidecarSuffix);
}

// A trash the desktop keeps at the top of a filesystem mounted here: never an eaten item.
bool is_volume_trash(std::string_view n) {
    return n == ".Trash" || (n.size() > 7 && n.substr(0, 7) == ".Trash-" && all_digits(n.substr(7)));
}

// ms "_" i "_" name, as every item is stored.
bool is_stored_name(std::string_view n) {
    const std::size_t a = n.find('_');
    if (a == std::string_view::npos || !all_digits(n.substr(0, a))) return false;
    const std::size_t b = n.find('_', a + 1);
    return b != std::string_view::npos && all_digits(n.substr(a + 1, b - a - 1)) && b + 1 < n.size();
}

using NameSet = std::unordered_set<std::string>;

// The stored name a ".meta" entry would be the record of. Whether it is a record is only known once
// it reads as one, beside its item or tagged with the item's name (see look_at).
std::optional<std::string> record_owner(const std::string& n) {
    if (!ends_with(n, text::kSidecarSuffix)) return std::nullopt;
    std::string owner = n.substr(0, n.size() - text::kSidecarSuffix.size());
    if (!is_stored_name(owner)) return std::nullopt;
    return owner;
}

// The records of meals under way in this process: written, their items not yet beside them.
std::mutex in_flight_lock;
std::multiset<std::string> in_flight;

bool is_in_flight(const fs::path& record) {
    std::lock_guard<std::mutex> g(in_flight_lock);
    return in_flight.count(record.string()) > 0;
}

// Holds a meal's records in flight until the meal ends, whichever way.
class InFlight {
public:
    ~InFlight() {
        std::lock_guard<std::mutex> g(in_flight_lock);
        for (const std::string& r : mine_) in_flight.erase(in_flight.find(r));
    }
    void add(const fs::path& record) {
        std::lock_guard<std::mutex> g(in_flight_lock);
        in_flight.insert(record.string());
        mine_.push_back(record.string());
    }

private:
    std::vector<std::string> mine_;
};

// Only an absolute path names a place: a relative one lands wherever the program happens to run.
bool absolute_path(std::string_view p) { return p.rfind('/', 0) == 0; }

// The folder part (up to and with the last separator) and the final name of an origin path.
struct Origin {
    std::string folder;
    std::string name;
    bool absolute() const { return absolute_path(folder); }
    std::string path() const { return folder + name; }
};
std::optional<Origin> split_origin(std::string s) {
    if (s.find('\0') != std::string::npos) return std::nullopt;
    for (;;) {
        if (s.size() > 1 && s.back() == '/') s.pop_back();
        else if (s.size() > 2 && ends_with(s, "/.")) s.resize(s.size() - 2);
        else break;
    }
    const std::size_t slash = s.rfind('/');
    Origin o;
    o.folder = slash == std::string::npos ? std::string() : s.substr(0, slash + 1);
    o.name = slash == std::string::npos ? s : s.substr(slash + 1);
    if (o.name.empty() || o.name == "." || o.name == "..") return std::nullopt;
    return o;
}

// "." or ".." as the last part (trailing separators aside): it names a folder only by way of
// another, a link's target for one.
bool ends_in_dots(std::string_view p) {
    while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
    const std::string_view last = p.substr(p.rfind('/') == std::string_view::npos ? 0 : p.rfind('/') + 1);
    return last == "." || last == "..";
}

}  // namespace

shell::OrderedJson entry_json(const StomachEntry& e) {
    shell::OrderedJson row = shell::OrderedJson::object();
    row["id"] = e.id;
    row["name"] = e.name;
    row["orig"] = e.orig;
    return row;
}

shell::OrderedJson flush_json(const FlushOutcome& o) {
    if (o.stayed == 0) return o.flushed;
    shell::OrderedJson answer = shell::OrderedJson::object();
    answer["flushed"] = o.flushed;
    answer["stayed"] = o.stayed;
    answer["why"] = o.why;
    return answer;
}

shell::OrderedJson eat_json(const EatOutcome& o) {
    if (o.stayed == 0) return o.eaten;
    shell::OrderedJson answer = shell::OrderedJson::object();
    answer["eaten"] = o.eaten;
    answer["stayed"] = o.stayed;
    answer["why"] = o.why;
    return answer;
}

shell::OrderedJson entries_json(const std::vector<StomachEntry>& rows) {
    shell::OrderedJson list = shell::OrderedJson::array();
    for (const StomachEntry& e : rows) list.push_back(entry_json(e));
    return list;
}

std::string entry_name(std::string_view id) {
    const std::size_t first = id.find('_');
    if (first == std::string_view::npos) return std::string(id);
    const std::size_t second = id.find('_', first + 1);
    if (second == std::string_view::npos) return std::string(id);
    return std::string(id.substr(second + 1));
}

std::string final_component(std::string_view path) {
    std::string last;
    std::size_t i = 0;
    while (i <= path.size()) {
        std::size_t j = path.find('/', i);
        if (j == std::string_view::npos) j = path.size();
        std::string_view part = path.substr(i, j - i);
        if (!part.empty() && part != ".") last = std::string(part);
        i = j + 1;
    }
    if (last.empty() || last == "..") return std::string(text::kNamelessItem);
    return last;
}

std::string os_error_text(int code) {
    return platform::errno_text(code) + std::string(text::kOsErrorOpen) + std::to_string(code) +
           std::string(text::kOsErrorClose);
}

namespace {
// What stopped a move, in the cat's words where the cause is the user's to mend: one text per
// cause, whether the item was renamed or copied across.
std::string move_error_text(int code) {
    switch (code) {
        case EACCES: return std::string(text::kNoAccess);
        case EPERM: return std::string(text::kNotPermitted);
        case EEXIST:
        case ENOTEMPTY: return std::string(text::kNameTaken);
        case ENAMETOOLONG: return std::string(text::kNameTooLong);
        default: return os_error_text(code);
    }
}

// A source that changed while it was copied is still being written.
std::string copy_error_text(int code) {
    return code == EBUSY ? std::string(text::kStillBeingWritten) : move_error_text(code);
}
}  // namespace

StomachStore::StomachStore(DataFolder data_folder, platform::Files& files, platform::Trash& trash,
                           Clock clock)
    : data_folder_(std::move(data_folder)), files_(files), trash_(trash), clock_(std::move(clock)) {}

uint64_t StomachStore::now_ms() {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock_().time_since_epoch()).count();
    return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

Result<fs::path> StomachStore::stomach_dir() {
    auto base = data_folder_();
    if (!base) return err(base.error());
    fs::path dir = *base / std::string(text::kStomachFolder);
    // Only its owner may look in: eaten files keep their modes, but their names and origins are
    // the user's business.
    if (int e = files_.make_private_dir(dir))
        return err(e == EEXIST ? std::string(text::kStomachNotOurs) : os_error_text(e));
    return dir;
}

int StomachStore::name_state(const fs::path& dir, const std::string& stored) {
    if (stored.size() + text::kSidecarSuffix.size() > kMaxNameBytes) return ENAMETOOLONG;
    int a = files_.probe(dir / stored);
    if (a != ENOENT) return a == 0 ? EEXIST : a;
    int b = files_.probe(dir / sidecar_of(stored));
    if (b != ENOENT) return b == 0 ? EEXIST : b;
    // An item named like the record of an item beside it would be taken for that record.
    if (ends_with(stored, text::kSidecarSuffix)) {
        int c = files_.probe(dir / stored.substr(0, stored.size() - text::kSidecarSuffix.size()));
        if (c != ENOENT) return c == 0 ? EEXIST : c;
    }
    return 0;
}

Result<std::string> StomachStore::free_stored_name(const fs::path& dir, uint64_t ms, std::size_t index,
                                                    uint64_t first_n, const std::string& name) {
    const std::string stamp = std::to_string(ms) + "_" + std::to_string(index) + "_";
    std::string stored = stamp + name;
    uint64_t n = first_n;
    for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
        int state = name_state(dir, stored);
        if (state == 0) return stored;
        // A folder that cannot be looked into answers every name alike: say so, do not count on.
        if (state == ENAMETOOLONG) return err(std::string(text::kNameTooLong));
        if (state != EEXIST) return err(os_error_text(state));
        stored = stamp + std::to_string(n++) + "_" + name;
    }
    return err(os_error_text(EEXIST));
}

Result<void> StomachStore::write_sidecar(const fs::path& dir, const std::string& stored,
                                         const std::string& origin) {
    // Written whole under a passing name, then renamed: a sidecar is complete or absent.
    const fs::path final_path = dir / sidecar_of(stored);
    for (int k = 0; k < 100; ++k) {
        // Short, so any stored name that fits has a passing name that fits too.
        const fs::path part = dir / record_working_name(k);
        // Tagged with its item's name, so it is known as ours once alone. Where the filesystem
        // keeps no user attributes it goes untagged: left alone by a cut-short meal, it is then
        // listed and flushed as an item named "*.meta" (nothing is lost).
        int e = files_.write_new(part, origin, stored);
        if (e == EEXIST) continue;
        if (e) return err(os_error_text(e));
        e = files_.rename_noreplace(part, final_path);
        if (e) {
            files_.remove_file(part);
            return err(os_error_text(e));
        }
        return {};
    }
    return err(os_error_text(EEXIST));
}

std::optional<std::string> StomachStore::read_origin(const fs::path& dir, const std::string& id, int* error) {
    std::string origin;
    const int e = files_.read_record(dir / sidecar_of(id), kMaxRecordBytes, origin);
    if (error) *error = e;
    if (e == 0) return origin;
    // A missing record is an item eaten without one; anything else is worth a line.
    if (e != ENOENT) host_err(std::string(text::kRecordUnreadableLog) + sidecar_of(id) + std::string(text::kPathErrorSep) + os_error_text(e));
    return std::nullopt;
}

namespace {
// A link, something other than a plain file, or more than a path: never written as a record.
bool never_a_record(int read_error) { return read_error == ELOOP || read_error == EINVAL || read_error == EFBIG; }
// Reasons a read fails now and not later, which say nothing about the file (or that it went since
// the folder was read). Anything else, a refused read first of all, says the file was never ours:
// we write our records readable by us.
bool passing_failure(int read_error) {
    switch (read_error) {
        case EMFILE:
        case ENFILE:
        case ENOMEM:
        case EIO:
        case ENOENT: return true;
        default: return false;
    }
}
}  // namespace

StomachStore::RecordLook StomachStore::look_at(const fs::path& dir, const std::string& n,
                                               const std::unordered_set<std::string>& names) {
    auto owner = record_owner(n);
    if (!owner) return {RecordLook::Item, {}};
    int e = 0;
    if (names.count(*owner)) {
        if (auto origin = read_origin(dir, *owner, &e)) return {RecordLook::Record, std::move(*origin)};
    } else {
        // Alone, it is ours when it carries its item's name: a record whose item left or never came.
        std::string origin, tag;
        e = files_.read_record(dir / n, kMaxRecordBytes, origin, &tag);
        if (e == 0 && tag == *owner) return {RecordLook::Record, std::move(origin)};
        if (e == 0) e = EINVAL;  // someone else's file
    }
    // A meal under way has written it and is moving its item in.
    if (is_in_flight(dir / n)) return {RecordLook::Record, {}};
    if (never_a_record(e)) return {RecordLook::Item, {}};
    // Beside its item, a record that cannot be read now proves nothing either way: both stay.
    if (names.count(*owner)) return {RecordLook::Unsure, {}};
    // Alone, only a passing failure leaves it unsure; otherwise it is an item the user fed us.
    return {passing_failure(e) ? RecordLook::Unsure : RecordLook::Item, {}};
}

std::string_view StomachStore::stomach_refusal(const fs::path& dir, const std::string& path) {
    std::error_code ec;
    const fs::path stomach = fs::weakly_canonical(dir, ec);
    if (ec) return {};
    fs::path item = fs::absolute(fs::path(path), ec);
    if (ec) return {};
    item = fs::weakly_canonical(item, ec);
    if (ec) return {};
    // The folder itself and anything in it would only be shuffled around; a folder holding the
    // stomach cannot go into it at all.
    if (base::within(item, stomach)) return text::kAlreadyEaten;
    if (base::within(stomach, item)) return text::kHoldsStomach;
    return {};
}

Result<void> StomachStore::move_path(const fs::path& from, const fs::path& to) {
    int e = files_.rename_noreplace(from, to);
    if (e == 0) return {};
    const fs::path folder = to.parent_path();
    if (files_.probe(from) == ENOENT) {
        // A name that was not UTF-8 reaches us with U+FFFD in its place and so names nothing.
        if (from.native().find("\xEF\xBF\xBD") != std::string::npos) return err(std::string(text::kNameNotUtf8));
        return err(std::string(text::kPathGone));
    }
    if (e == EXDEV && files_.is_symlink(from)) {
        // A link moves as the link, never as a copy of what it points at.
        if (int c = files_.copy_link(from, to)) return err(move_error_text(c));
        return finish_cross_device(from, to, nullptr);
    }
    if (e != EXDEV) return err(move_error_text(e));
    if (!files_.is_regular_file(from))
        return err(std::string(files_.is_directory(from) ? text::kNoCrossDeviceFolders : text::kNoCrossDeviceSpecial));
    // Another filesystem: copy under a passing name, rename it into place, then remove the source;
    // when the source stays, the copy goes again so the file is in one place only. The source is
    // held from before the copy until it is removed, so a write meanwhile is seen and it stays.
    for (int k = 0; k < 100; ++k) {
        const fs::path part = folder / copy_working_name(k);
        std::unique_ptr<platform::HeldFile> held;
        int c = files_.copy_new(from, part, held);
        if (c == EEXIST) continue;
        if (c) return err(copy_error_text(c));
        if (int r = files_.rename_noreplace(part, to)) {
            files_.remove_file(part);
            return err(move_error_text(r));
        }
        return finish_cross_device(from, to, held.get());
    }
    return err(os_error_text(EEXIST));
}

Result<void> StomachStore::finish_cross_device(const fs::path& from, const fs::path& to,
                                               platform::HeldFile* held) {
    // The copy's new name must be on disk before the source goes from the other filesystem.
    if (int y = files_.sync_paths({to.parent_path()})) {
        files_.remove_file(to);
        return err(move_error_text(y));
    }
    if (int w = held ? held->unchanged() : 0) {
        files_.remove_file(to);
        return err(copy_error_text(w));
    }
    if (int u = files_.remove_file(from)) {
        files_.remove_file(to);
        return err(move_error_text(u));
    }
    return {};
}

Result<EatOutcome> StomachStore::eat_file(const std::vector<std::string>& paths) {
    auto dir = stomach_dir();
    if (!dir) return err(dir.error());
    EatOutcome outcome;
    // The batch stops at the first path that cannot be eaten: it and every later one stay.
    auto stop_at = [&](std::size_t index, const std::string& why) {
        outcome.stayed = paths.size() - outcome.eaten;
        outcome.why = paths[index] + std::string(text::kPathErrorSep) + why;
    };
    // First every record, in order, then the records and the folder's names flushed to disk; only
    // then are the items moved beside them. An item without its record never exists, even after a
    // crash.
    struct Planned {
        std::size_t index;
        std::string stored;
    };
    std::vector<Planned> planned;
    std::optional<std::pair<std::size_t, std::string>> stop;
    std::set<fs::path> seen;
    InFlight flying;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const std::string& p = paths[i];
        const std::string name = final_component(p);
        // A path with a NUL in it names a different, shorter path to the system.
        if (p.find('\0') != std::string::npos) {
            stop.emplace(i, std::string(text::kPathHasNul));
            break;
        }
        // The record must say where the item lies whatever folder the program runs in.
        if (!absolute_path(p)) {
            stop.emplace(i, std::string(text::kPathNotAbsolute));
            break;
        }
        std::error_code ec;
        const fs::path same = fs::absolute(fs::path(p), ec).lexically_normal();
        if (!ec && !seen.insert(same.has_filename() ? same : same.parent_path()).second) {
            stop.emplace(i, std::string(text::kSamePathTwice));
            break;
        }
        if (auto refusal = stomach_refusal(*dir, p); !refusal.empty()) {
            stop.emplace(i, std::string(refusal));
            break;
        }
        if (ends_in_dots(p)) {
            stop.emplace(i, std::string(text::kPathEndsInDots));
            break;
        }
        const uint64_t ms = now_ms();
        auto stored = free_stored_name(*dir, ms, i, planned.size(), name);
        if (!stored) {
            stop.emplace(i, stored.error());
            break;
        }
        flying.add(*dir / sidecar_of(*stored));
        if (auto w = write_sidecar(*dir, *stored, p); !w) {
            stop.emplace(i, w.error());
            break;
        }
        planned.push_back({i, std::move(*stored)});
    }
    // Records whose items will not come: gone again, unless something now lies under the name.
    auto drop_records = [&](std::size_t from) {
        for (std::size_t k = from; k < planned.size(); ++k)
            if (files_.probe(*dir / planned[k].stored) == ENOENT) files_.remove_file(*dir / sidecar_of(planned[k].stored));
    };
    if (!planned.empty()) {
        std::vector<fs::path> written;
        for (const Planned& p : planned) written.push_back(*dir / sidecar_of(p.stored));
        written.push_back(*dir);
        if (int e = files_.sync_paths(written)) {
            drop_records(0);
            stop.emplace(planned[0].index, os_error_text(e));
            planned.clear();
        }
    }
    for (std::size_t k = 0; k < planned.size(); ++k) {
        if (auto m = move_path(paths[planned[k].index], *dir / planned[k].stored); !m) {
            drop_records(k);
            stop.emplace(planned[k].index, m.error());
            break;
        }
        ++outcome.eaten;
    }
    if (stop) stop_at(stop->first, stop->second);
    // Nothing eaten is no meal: the answer is why, and nothing is logged.
    if (stop && outcome.eaten == 0) return err(outcome.why);
    host_out(std::string(text::kAteLog) + std::to_string(outcome.eaten) + std::string(text::kAteLogTail));
    return outcome;
}

Result<std::vector<StomachEntry>> StomachStore::stomach_list() {
    auto dir = stomach_dir();
    if (!dir) return err(dir.error());
    std::vector<std::string> names;
    if (int e = files_.list(*dir, names)) return err(os_error_text(e));
    const NameSet set(names.begin(), names.end());
    // Only what proves to be a record is hidden (its text is its item's origin), and a record that
    // could not be read this time.
    NameSet records;
    std::unordered_map<std::string, std::string> origins;
    for (const std::string& n : names) {
        RecordLook look = look_at(*dir, n, set);
        if (look.kind == RecordLook::Item) continue;
        records.insert(n);
        if (look.kind == RecordLook::Record) origins.emplace(*record_owner(n), std::move(look.origin));
    }
    std::vector<StomachEntry> rows;
    for (const std::string& n : names) {
        if (is_working_name(n) || is_volume_trash(n) || records.count(n)) continue;
        StomachEntry row{n, entry_name(n), ""};
        if (auto o = origins.find(n); o != origins.end() && base::is_utf8(o->second)) row.orig = o->second;
        rows.push_back(std::move(row));
    }
    std::sort(rows.begin(), rows.end(), [](const StomachEntry& a, const StomachEntry& b) { return a.id > b.id; });
    return rows;
}

Result<std::string> StomachStore::stomach_restore(const std::string& id) {
    const std::string bad_id(text::kBadId);
    // Any name a Linux folder can hold is an id; only one that would leave the stomach is not.
    if (id.empty() || id == "." || id == ".." || id.find('/') != std::string::npos ||
        id.find('\0') != std::string::npos)
        return err(bad_id);
    auto dir = stomach_dir();
    if (!dir) return err(dir.error());
    // Only the plain name of an item that is in the stomach (not a record) is an id.
    if (files_.probe(*dir / id) != 0 || is_working_name(id) || is_volume_trash(id)) return err(bad_id);
    if (auto owner = record_owner(id)) {
        NameSet beside;
        if (files_.probe(*dir / *owner) == 0) beside.insert(*owner);
        if (look_at(*dir, id, beside).kind != RecordLook::Item) return err(bad_id);
    }

    const std::string no_origin(text::kNoOrigin);
    int unread = 0;
    auto orig = read_origin(*dir, id, &unread);
    // A record that is there but cannot be read now may still name the way back later.
    if (!orig && unread != ENOENT && !never_a_record(unread)) return err(std::string(text::kRecordUnreadableNow));
    if (!orig || orig->empty() || !base::is_utf8(*orig)) return err(no_origin);
    auto origin = split_origin(*orig);
    if (!origin) return err(no_origin);
    if (!origin->absolute()) return err(std::string(text::kOriginNotAbsolute));

    // "folder/." names the folder itself, through a link too: missing or not a folder, it is gone.
    auto folder_gone = [&] {
        const int f = files_.probe(origin->folder + ".");
        return f == ENOENT || f == ENOTDIR;
    };
    if (folder_gone()) return err(std::string(text::kOriginFolderGone));

    // Back into the folder it came from, under a name nobody uses now.
    std::string dest = *orig;
    std::string name = origin->name;
    for (;;) {
        int state = files_.probe(dest);
        if (state == ENOENT) break;
        if (state != 0) return err(os_error_text(state));  // cannot tell: write nothing there
        if (name.size() + text::kRestorePrefix.size() > kMaxNameBytes) return err(std::string(text::kNameTooLong));
        name = std::string(text::kRestorePrefix) + name;
        dest = origin->folder + name;
    }
    if (auto m = move_path(*dir / id, dest); !m)
        return err(folder_gone() ? std::string(text::kOriginFolderGone) : m.error());
    files_.remove_file(*dir / sidecar_of(id));
    host_out(std::string(text::kRestoredLog) + id + std::string(text::kRestoredLogArrow) + dest);
    return dest;
}

Result<FlushOutcome> StomachStore::stomach_flush() {
    auto dir = stomach_dir();
    if (!dir) return err(dir.error());
    std::vector<std::string> names;
    if (int e = files_.list(*dir, names)) return err(os_error_text(e));
    const NameSet set(names.begin(), names.end());
    // What proves to be a record is ours: deleted once its item has left (or at once when its item
    // left before). Every other entry is an item and goes to the trash.
    std::unordered_map<std::string, std::string> records;  // by item
    NameSet proven;
    NameSet unread;  // items whose record is there but could not be read this time
    for (const std::string& n : names) {
        RecordLook look = look_at(*dir, n, set);
        if (look.kind == RecordLook::Item) continue;
        proven.insert(n);  // a record, or one unread this time: neither deleted nor trashed then
        const std::string owner = *record_owner(n);
        if (look.kind != RecordLook::Record) {
            if (set.count(owner)) unread.insert(owner);
            continue;
        }
        if (set.count(owner)) records.emplace(owner, std::move(look.origin));
        else if (!is_in_flight(*dir / n)) files_.remove_file(*dir / n);
    }
    FlushOutcome outcome;
    auto stays = [&](const std::string& n, const std::string& why) {
        host_err(std::string(text::kStaysLog) + n + std::string(text::kStaysLogSep) + why);
        if (outcome.stayed++ == 0) outcome.why = why;
    };
    // The folder itself, through a link the user made to it: no trash may be made in there.
    std::error_code ec;
    const fs::path stomach = fs::canonical(*dir, ec);
    for (const std::string& n : names) {
        if (is_working_name(n) || is_volume_trash(n)) continue;  // not items
        if (proven.count(n)) continue;  // goes with its item
        if (ec) {
            stays(n, ec.message());
            continue;
        }
        // Without its origin the trash would give the stomach as its place: it waits for a read.
        if (unread.count(n)) {
            stays(n, std::string(text::kRecordUnreadableNow));
            continue;
        }
        const fs::path item = stomach / n;
        // The desktop's restore puts the item back where it was eaten from, under its own name.
        fs::path origin = item;
        const auto record = records.find(n);
        if (record != records.end() && base::is_utf8(record->second))
            if (auto o = split_origin(record->second); o && o->absolute()) origin = o->path();
        if (auto moved = trash_.move_to_trash(item, origin, stomach); !moved) {
            stays(n, moved.error());  // stays in the stomach with its record
            continue;
        }
        ++outcome.flushed;
        if (record != records.end()) files_.remove_file(*dir / sidecar_of(n));
    }
    host_out(std::string(text::kFlushedLog) + std::to_string(outcome.flushed) + std::string(text::kFlushedLogTail));
    return outcome;
}

uint64_t StomachStore::clear_leftovers() {
    // Looks only: a stomach that was never made stays unmade, and one the commands would refuse
    // is not touched.
    auto base = data_folder_();
    if (!base) return 0;
    const fs::path dir = *base / std::string(text::kStomachFolder);
    if (files_.probe(dir) != 0) return 0;
    if (files_.make_private_dir(dir) != 0) return 0;  // made before it was kept private: tightened now
    std::vector<std::string> names;
    if (files_.list(dir, names)) return 0;
    uint64_t removed = 0;
    for (const std::string& n : names)
        if (is_working_name(n) && files_.remove_unlocked(dir / n) == 0) ++removed;
    return removed;
}

}  // namespace mewlark
