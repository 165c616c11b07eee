#include "stomach/stomach_store.h"

#include <algorithm>
#include <cerrno>
#include <optional>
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
// Eating what is already in the stomach (or the stomach itself) would only shuffle it around.
constexpr std::string_view kAlreadyEaten = "已经在肚子里了";

bool ends_with(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

std::string sidecar_of(std::string_view stored) { return std::string(stored) + std::string(text::kSidecarSuffix); }

// The names a copy and a record are written under before they are renamed into place.
std::string copy_working_name(int k) { return ".mewlark-copy-" + std::to_string(k) + ".part"; }
std::string record_working_name(int k) { return ".record-" + std::to_string(k) + std::string(text::kSidecarSuffix); }

bool digits_between(std::string_view s, std::string_view head, std::string_view tail) {
    if (s.size() <= head.size() + tail.size() || s.substr(0, head.size()) != head || !ends_with(s, tail))
        return false;
    const std::string_view mid = s.substr(head.size(), s.size() - head.size() - tail.size());
    return std::all_of(mid.begin(), mid.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Stored names start with a time stamp, so these are never an eaten item.
bool is_working_name(std::string_view n) {
    return digits_between(n, ".mewlark-copy-", ".part") || digits_between(n, ".record-", text::kSidecarSuffix);
}

using NameSet = std::unordered_set<std::string>;

// A sidecar is a ".meta" entry carrying the name of an entry beside it. An eaten item whose own
// name ends in ".meta" is not one: nothing is stored under its name without the suffix.
bool is_sidecar(const std::string& n, const NameSet& names) {
    if (!ends_with(n, text::kSidecarSuffix) || n.size() == text::kSidecarSuffix.size()) return false;
    return names.count(n.substr(0, n.size() - text::kSidecarSuffix.size())) > 0;
}

// A ".meta" entry with neither an item of its name nor a sidecar of its own: a record whose item
// has left (or a half-written one). Hidden from the list, and recycled, never deleted, by a flush.
bool is_stale_sidecar(const std::string& n, const NameSet& names) {
    if (!ends_with(n, text::kSidecarSuffix) || n.size() == text::kSidecarSuffix.size()) return false;
    return !is_sidecar(n, names) && names.count(sidecar_of(n)) == 0;
}

// The folder part (up to and with the last separator) and the final name of an origin path.
struct Origin {
    std::string folder;
    std::string name;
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
// A source that changed while it was copied is still being written.
std::string copy_error_text(int code) {
    return code == EBUSY ? std::string(text::kStillBeingWritten) : os_error_text(code);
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
        int e = files_.write_new(part, origin);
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

std::optional<std::string> StomachStore::read_origin(const fs::path& dir, const std::string& id) {
    std::string origin;
    const int e = files_.read_record(dir / sidecar_of(id), kMaxRecordBytes, origin);
    if (e == 0) return origin;
    // A missing record is an item eaten without one; anything else is worth a line.
    if (e != ENOENT) host_err(std::string(text::kRecordUnreadableLog) + sidecar_of(id) + std::string(text::kPathErrorSep) + os_error_text(e));
    return std::nullopt;
}

bool StomachStore::inside_stomach(const fs::path& dir, const std::string& path) {
    std::error_code ec;
    const fs::path stomach = fs::weakly_canonical(dir, ec);
    if (ec) return false;
    fs::path item = fs::absolute(fs::path(path), ec);
    if (ec) return false;
    item = fs::weakly_canonical(item, ec);
    if (ec) return false;
    // The folder itself and anything in it. A folder holding the stomach cannot be moved into it:
    // the rename refuses that by itself.
    return base::within(item, stomach);
}

Result<void> StomachStore::move_path(const fs::path& from, const fs::path& to) {
    int e = files_.rename_noreplace(from, to);
    if (e == 0) return {};
    const fs::path folder = to.parent_path();
    if (files_.probe(from) == ENOENT) {
        // A name that was not UTF-8 reaches us with U+FFFD in its place and so names nothing.
        if (from.native().find("\xEF\xBF\xBD") != std::string::npos) return err(std::string(text::kNameNotUtf8));
        return err(std::string(text::kNoCrossDeviceFolders));
    }
    if (e == EXDEV && files_.is_symlink(from)) {
        // A link moves as the link, never as a copy of what it points at.
        if (int c = files_.copy_link(from, to)) return err(os_error_text(c));
        return finish_cross_device(from, to, nullptr);
    }
    if (!files_.is_regular_file(from)) {
        if (e == EXDEV && !files_.is_directory(from)) return err(std::string(text::kNoCrossDeviceSpecial));
        return err(std::string(text::kNoCrossDeviceFolders));
    }
    if (e != EXDEV) return err(os_error_text(e));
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
            return err(os_error_text(r));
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
        return err(os_error_text(y));
    }
    if (int w = held ? held->unchanged() : 0) {
        files_.remove_file(to);
        return err(copy_error_text(w));
    }
    if (int u = files_.remove_file(from)) {
        files_.remove_file(to);
        return err(os_error_text(u));
    }
    return {};
}

Result<uint64_t> StomachStore::eat_file(const std::vector<std::string>& paths) {
    auto dir = stomach_dir();
    if (!dir) return err(dir.error());
    auto fail = [](const std::string& p, const std::string& why) {
        return err(p + std::string(text::kPathErrorSep) + why);
    };
    // First every record, in order, then the records and the folder's names flushed to disk; only
    // then are the items moved beside them. An item without its record never exists, even after a
    // crash.
    struct Planned {
        const std::string* path;
        std::string stored;
    };
    std::vector<Planned> planned;
    std::optional<base::Error> stop;
    for (std::size_t i = 0; i < paths.size() && !stop; ++i) {
        const std::string& p = paths[i];
        const std::string name = final_component(p);
        // A path with a NUL in it names a different, shorter path to the system.
        if (p.find('\0') != std::string::npos) {
            stop = fail(p, std::string(text::kPathHasNul));
            break;
        }
        if (inside_stomach(*dir, p)) {
            stop = fail(p, std::string(kAlreadyEaten));
            break;
        }
        const uint64_t ms = now_ms();
        auto stored = free_stored_name(*dir, ms, i, planned.size(), name);
        if (!stored) {
            stop = fail(p, stored.error());
            break;
        }
        if (auto w = write_sidecar(*dir, *stored, p); !w) {
            stop = fail(p, w.error());
            break;
        }
        planned.push_back({&p, std::move(*stored)});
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
            return fail(*planned[0].path, os_error_text(e));
        }
    }
    uint64_t count = 0;
    for (std::size_t k = 0; k < planned.size(); ++k) {
        if (auto m = move_path(*planned[k].path, *dir / planned[k].stored); !m) {
            drop_records(k);
            return fail(*planned[k].path, m.error());
        }
        ++count;
    }
    if (stop) return *stop;
    host_out(std::string(text::kAteLog) + std::to_string(count) + std::string(text::kAteLogTail));
    return count;
}

Result<std::vector<StomachEntry>> StomachStore::stomach_list() {
    auto dir = stomach_dir();
    if (!dir) return err(dir.error());
    std::vector<std::string> names;
    if (int e = files_.list(*dir, names)) return err(os_error_text(e));
    const NameSet set(names.begin(), names.end());
    std::vector<StomachEntry> rows;
    for (const std::string& n : names) {
        if (is_sidecar(n, set) || is_stale_sidecar(n, set) || is_working_name(n)) continue;
        StomachEntry row{n, entry_name(n), ""};
        if (set.count(sidecar_of(n))) {
            auto origin = read_origin(*dir, n);
            if (origin && base::is_utf8(*origin)) row.orig = std::move(*origin);
        }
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
    // Only the plain name of an item that is in the stomach (not a sidecar) is an id.
    if (files_.probe(*dir / id) != 0) return err(bad_id);
    if (ends_with(id, text::kSidecarSuffix) && id.size() > text::kSidecarSuffix.size() &&
        files_.probe(*dir / id.substr(0, id.size() - text::kSidecarSuffix.size())) == 0)
        return err(bad_id);

    const std::string no_origin(text::kNoOrigin);
    auto orig = read_origin(*dir, id);
    if (!orig || orig->empty() || !base::is_utf8(*orig)) return err(no_origin);
    auto origin = split_origin(*orig);
    if (!origin) return err(no_origin);

    // "folder/." names the folder itself, through a link too: missing or not a folder, it is gone.
    auto folder_gone = [&] {
        if (origin->folder.empty()) return false;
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
        if (name.size() + text::kRestorePrefix.size() > kMaxNameBytes) return err(os_error_text(ENAMETOOLONG));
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
    FlushOutcome outcome;
    auto stays = [&](const std::string& n, const std::string& why) {
        host_err(std::string(text::kStaysLog) + n + std::string(text::kStaysLogSep) + why);
        if (outcome.stayed++ == 0) outcome.why = why;
    };
    for (const std::string& n : names) {
        if (is_sidecar(n, set)) continue;  // goes right after its item, and only then
        if (is_working_name(n)) continue;  // not an item: a copy or record on its way in
        // A record whose item is gone is not the user's: it never reaches the Trash.
        if (is_stale_sidecar(n, set)) {
            files_.remove_file(*dir / n);
            continue;
        }
        std::error_code ec;
        const fs::path item = fs::absolute(*dir / n, ec);
        if (ec) {
            stays(n, ec.message());
            continue;
        }
        // The desktop's restore puts the item back where it was eaten from, under its own name.
        fs::path origin = item;
        if (set.count(sidecar_of(n))) {
            auto recorded = read_origin(*dir, n);
            if (recorded && base::is_utf8(*recorded))
                if (auto o = split_origin(*recorded); o && o->folder.rfind('/', 0) == 0) origin = o->folder + o->name;
        }
        if (auto moved = trash_.move_to_trash(item, origin); !moved) {
            stays(n, moved.error());  // stays in the stomach with its record
            continue;
        }
        ++outcome.flushed;
        if (set.count(sidecar_of(n))) files_.remove_file(*dir / sidecar_of(n));
    }
    host_out(std::string(text::kFlushedLog) + std::to_string(outcome.flushed) + std::string(text::kFlushedLogTail));
    return outcome;
}

uint64_t StomachStore::clear_leftovers() {
    // Looks only: a stomach that was never made stays unmade.
    auto base = data_folder_();
    if (!base) return 0;
    const fs::path dir = *base / std::string(text::kStomachFolder);
    std::vector<std::string> names;
    if (files_.list(dir, names)) return 0;
    files_.make_private_dir(dir);  // made before it was kept private: tightened now
    uint64_t removed = 0;
    for (const std::string& n : names)
        if (is_working_name(n) && files_.remove_unlocked(dir / n) == 0) ++removed;
    return removed;
}

}  // namespace mewlark
