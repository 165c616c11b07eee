// The freedesktop trash: the data home's Trash for items on its filesystem, the volume's own
// .Trash/$uid or .Trash-$uid otherwise, the volume's top found from the mount points of the item's
// resolved folder; a volume where the user can make no trash sends a copy to the data home's.
// Every folder of a trash is opened without following links and checked before
// anything is made inside it. Each item gets its .trashinfo record, written whole under a name
// nobody else holds and flushed to disk, before the item itself moves in; a folder's size then
// goes into the trash's size cache. Every failure is an answer.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>

#include "base/path_within.h"
#include "base/percent_encoding.h"
#include "platform/errno_text.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/trash.h"
#include "platform/linux/write_all.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using base::err;
using base::Result;
using platform::posix::write_all;

// Enough for every honest clash of names; a trash that answers "taken" forever is refused.
constexpr int kMaxNames = 1000;
// The longest name a folder entry may hold, and what the record adds to the item's name.
constexpr std::size_t kMaxNameBytes = 255;
constexpr std::string_view kInfoSuffix = ".trashinfo";

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            reset();
            fd_ = std::exchange(o.fd_, -1);
        }
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

private:
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    int fd_ = -1;
};

// RFC 2396 escaping, as the freedesktop trash format asks of Path: every byte but the unreserved
// ones and "/".
std::string escaped(const std::string& path) { return base::percent_encoded(path, "-_.!~*'()/"); }

std::string deletion_date() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &local);
    return buf;
}

// The name an item is kept under in files/: its own, cut at a character boundary so that it, the
// suffix that tells it from a namesake and ".trashinfo" fit in one folder entry.
std::string trash_name(const std::string& base, const std::string& suffix) {
    std::size_t room = kMaxNameBytes - kInfoSuffix.size() - suffix.size();
    if (base.size() > room) {
        // Never end inside a UTF-8 sequence: step back over its continuation bytes.
        while (room > 0 && (static_cast<unsigned char>(base[room]) & 0xC0) == 0x80) --room;
        return base.substr(0, room) + suffix;
    }
    return base + suffix;
}

// A folder of the trash, made when missing: a real folder (never a link) of this user on the
// item's filesystem.
int own_folder(int parent, const char* name, dev_t dev, Fd& out, bool follow = false) {
    if (::mkdirat(parent, name, 0700) != 0 && errno != EEXIST) return errno;
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW);
    Fd fd(::openat(parent, name, flags));
    if (!fd) return errno == ELOOP ? ENOTDIR : errno;
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return errno;
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return EPERM;
    if (st.st_dev != dev) return EXDEV;
    out = std::move(fd);
    return 0;
}

struct Place {
    fs::path trash;
    fs::path top;  // Path is recorded relative to this folder when the origin lies in it; empty: absolute
    Fd dir, files, info;
    bool across = false;  // on another filesystem than the item: it is copied in, then removed
};

// files/ and info/ of a trash folder already opened and checked.
int open_parts(Place& place, dev_t dev) {
    if (int e = own_folder(place.dir.get(), "files", dev, place.files)) return e;
    return own_folder(place.dir.get(), "info", dev, place.info);
}

// Mount points as /proc/self/mountinfo writes them, with "\040" and the like read back.
std::string unescaped_mount(const std::string& field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3' &&
            field[i + 2] >= '0' && field[i + 2] <= '7' && field[i + 3] >= '0' && field[i + 3] <= '7') {
            out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

// The top folder of the filesystem that holds the (resolved) folder `resolved`: the deepest mount
// point above it. A folder of a filesystem without a mount point of its own (a subvolume) has its
// top where the device changes.
fs::path top_of(const fs::path& resolved, dev_t dev) {
    fs::path best;
    std::ifstream in("/proc/self/mountinfo");
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string id, parent, numbers, root, point;
        if (!(fields >> id >> parent >> numbers >> root >> point)) continue;
        const fs::path mount = unescaped_mount(point);
        if (base::within(resolved, mount) && std::distance(mount.begin(), mount.end()) >
                                           std::distance(best.begin(), best.end()))
            best = mount;
    }
    struct stat st;
    if (!best.empty() && ::stat(best.c_str(), &st) == 0 && st.st_dev == dev) return best;
    fs::path top = resolved;
    while (top.has_relative_path()) {
        const fs::path up = top.parent_path();
        if (::stat(up.c_str(), &st) != 0 || st.st_dev != dev) break;
        top = up;
    }
    return top;
}

Result<Place> home_place(const fs::path& home, dev_t dev) {
    Place place{home / "Trash", {}, {}, {}, {}};
    Fd home_fd(::open(home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!home_fd) return errno_error("cannot open the trash", errno);
    // The user's own Trash may be a link they made; what lies in it may not.
    int e = own_folder(home_fd.get(), "Trash", dev, place.dir, true);
    if (!e) e = open_parts(place, dev);
    if (e) return errno_error("cannot open the trash", e);
    return place;
}

Result<Place> place_for(const fs::path& item, dev_t dev, const fs::path& keep_out) {
    const fs::path home = xdg_base_dir("XDG_DATA_HOME", ".local/share");
    std::error_code ec;
    fs::create_directories(home, ec);
    struct stat st;
    const int home_error = ::stat(home.c_str(), &st) == 0 ? 0 : errno;
    const dev_t home_dev = st.st_dev;
    if (!home_error && st.st_dev == dev) return home_place(home, dev);
    // The home trash, for an item that is copied in from its own filesystem.
    auto home_across = [&]() -> Result<Place> {
        if (home_error) return errno_error("cannot open the trash", home_error);
        auto place = home_place(home, home_dev);
        if (place) place->across = true;
        return place;
    };

    char* real = ::realpath(item.parent_path().c_str(), nullptr);
    if (!real) return errno_error("cannot resolve the item's folder", errno);
    const fs::path top = top_of(real, dev);
    std::free(real);
    // A filesystem whose top lies in the folder kept out: its trash would be in there.
    if (!keep_out.empty() && base::within(top, keep_out)) return home_across();
    // A disk whose top the user may not write (or may not even open), or one mounted read-only,
    // keeps no trash of theirs.
    auto no_trash_here = [](int e) { return e == EACCES || e == EROFS; };
    Fd top_fd(::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!top_fd) {
        const int e = errno;
        if (no_trash_here(e)) return home_across();
        return errno_error("no trash on the item's filesystem", e);
    }
    const std::string uid = std::to_string(::getuid());

    // $top/.Trash shared by all users: only a real folder with the sticky bit, checked before
    // anything is made in it.
    if (Fd shared(::openat(top_fd.get(), ".Trash", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)); shared) {
        if (::fstat(shared.get(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) && st.st_dev == dev) {
            Place place{top / ".Trash" / uid, top, {}, {}, {}};
            if (own_folder(shared.get(), uid.c_str(), dev, place.dir) == 0 && open_parts(place, dev) == 0)
                return place;
        }
    }
    Place place{top / (".Trash-" + uid), top, {}, {}, {}};
    int e = own_folder(top_fd.get(), (".Trash-" + uid).c_str(), dev, place.dir);
    if (!e) e = open_parts(place, dev);
    if (no_trash_here(e)) return home_across();
    if (e) return errno_error("no trash on the item's filesystem", e);
    return place;
}

// Disk use in bytes of an entry and all below it, counted as `du -B1` does: blocks, each hard
// linked file once, links not followed.
uint64_t disk_use(int parent, const char* name, std::set<std::pair<dev_t, ino_t>>& seen) {
    struct stat st;
    if (::fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return 0;
    if (!S_ISDIR(st.st_mode) && st.st_nlink > 1 && !seen.insert({st.st_dev, st.st_ino}).second) return 0;
    uint64_t total = static_cast<uint64_t>(st.st_blocks) * 512;
    if (!S_ISDIR(st.st_mode)) return total;
    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return total;
    DIR* d = ::fdopendir(fd);
    if (!d) {
        ::close(fd);
        return total;
    }
    while (const dirent* entry = ::readdir(d)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        total += disk_use(::dirfd(d), entry->d_name, seen);
    }
    ::closedir(d);
    return total;
}

// The trash's size cache, "directorysizes": one line "size mtime name" per trashed folder, mtime
// being its record's. Rewritten whole under a passing name and renamed into place; a cache that
// cannot be written is only a slower count for the desktop.
void note_folder_size(const Place& place, const std::string& name) {
    std::set<std::pair<dev_t, ino_t>> seen;
    const uint64_t size = disk_use(place.files.get(), name.c_str(), seen);
    struct stat info;
    if (::fstatat(place.info.get(), (name + std::string(kInfoSuffix)).c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return;
    const std::string key = escaped(name);
    std::string kept;
    if (Fd old(::openat(place.dir.get(), "directorysizes", O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)); old) {
        struct stat st;
        if (::fstat(old.get(), &st) == 0 && S_ISREG(st.st_mode)) {
            std::string text;
            char buf[8192];
            for (ssize_t n; (n = ::read(old.get(), buf, sizeof buf)) > 0 && text.size() < (16u << 20);)
                text.append(buf, static_cast<std::size_t>(n));
            std::istringstream lines(text);
            for (std::string line; std::getline(lines, line);) {
                const std::size_t a = line.find(' '), b = a == std::string::npos ? a : line.find(' ', a + 1);
                if (b == std::string::npos || line.substr(b + 1) == key) continue;
                kept += line + "\n";
            }
        }
    }
    kept += std::to_string(size) + " " + std::to_string(static_cast<long long>(info.st_mtime)) + " " + key + "\n";
    for (int k = 0; k < kMaxNames; ++k) {
        const std::string passing = "directorysizes." + std::to_string(::getpid()) + "." + std::to_string(k);
        Fd fd(::openat(place.dir.get(), passing.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd) {
            if (errno == EEXIST) continue;
            return;
        }
        const bool written = write_all(fd.get(), kept) == 0 && ::fsync(fd.get()) == 0;
        if (!written || ::renameat(place.dir.get(), passing.c_str(), place.dir.get(), "directorysizes") != 0)
            ::unlinkat(place.dir.get(), passing.c_str(), 0);
        return;
    }
}

// A file or link copied whole (bytes and all the file's attributes) to a new name in the trash's
// files/, the name flushed, then removed at its source; when the source stays, so does only it.
int copy_across(const fs::path& from, const fs::path& to, int files_dir) {
    Files& files = real_files();
    std::unique_ptr<HeldFile> held;
    int e = files.is_symlink(from) ? files.copy_link(from, to) : files.copy_new(from, to, held);
    if (e) return e;
    if (::fsync(files_dir) != 0) e = errno;
    if (!e && held) e = held->unchanged();
    if (!e && ::unlink(from.c_str()) != 0) e = errno;
    if (e) ::unlink(to.c_str());
    return e;
}

class DesktopTrash final : public Trash {
public:
    Result<void> move_to_trash(const fs::path& absolute, const fs::path& origin, const fs::path& keep_out) override {
        if (!absolute.is_absolute() || !absolute.has_filename() || !origin.is_absolute() || !origin.has_filename())
            return errno_error("not an absolute path", EINVAL);
        struct stat st;
        if (::lstat(absolute.c_str(), &st) != 0) return errno_error("cannot read the item", errno);
        auto place = place_for(absolute, st.st_dev, keep_out);
        if (!place) return err(place.error());
        if (place->across && S_ISDIR(st.st_mode))
            return errno_error("a folder cannot be copied into the trash on another filesystem", EXDEV);

        // Relative to the volume's top only when it lies there; ".." is not allowed in Path.
        const fs::path clean = origin.lexically_normal();
        const std::string recorded = !place->top.empty() && base::within(clean, place->top) && clean != place->top
                                         ? clean.lexically_relative(place->top).string()
                                         : clean.string();
        const std::string record =
            "[Trash Info]\nPath=" + escaped(recorded) + "\nDeletionDate=" + deletion_date() + "\n";

        const std::string base = clean.filename().string();
        for (int k = 1; k <= kMaxNames; ++k) {
            const std::string name = trash_name(base, k == 1 ? "" : "." + std::to_string(k));
            const std::string info = name + std::string(kInfoSuffix);
            const int fd = ::openat(place->info.get(), info.c_str(),
                                    O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
            if (fd < 0) {
                if (errno == EEXIST) continue;
                return errno_error("cannot write the trash record", errno);
            }
            // The record must be on disk before the item is in files/: a trashed item without its
            // record is lost to the desktop.
            int e = write_all(fd, record);
            if (!e && ::fsync(fd) != 0) e = errno;
            if (::close(fd) != 0 && !e) e = errno;
            if (!e && ::fsync(place->info.get()) != 0) e = errno;
            if (e) {
                ::unlinkat(place->info.get(), info.c_str(), 0);
                return errno_error("cannot write the trash record", e);
            }
            const int files = place->files.get();
            if (place->across) {
                e = copy_across(absolute, place->trash / "files" / name, files);
                if (e == 0) return {};
                ::unlinkat(place->info.get(), info.c_str(), 0);
                if (e == EEXIST) continue;
                return errno_error("cannot copy the item into the trash", e);
            }
            if (::renameat2(AT_FDCWD, absolute.c_str(), files, name.c_str(), RENAME_NOREPLACE) == 0) {
                if (S_ISDIR(st.st_mode)) note_folder_size(*place, name);
                return {};
            }
            e = errno;
            if (e == EINVAL || e == ENOSYS || e == EOPNOTSUPP) {
                // A filesystem without the no-replace flag: our record holds the name, so only a
                // stray file could be there.
                struct stat taken;
                if (::fstatat(files, name.c_str(), &taken, AT_SYMLINK_NOFOLLOW) == 0) {
                    e = EEXIST;
                } else if (::renameat(AT_FDCWD, absolute.c_str(), files, name.c_str()) == 0) {
                    if (S_ISDIR(st.st_mode)) note_folder_size(*place, name);
                    return {};
                } else {
                    e = errno;
                }
            }
            ::unlinkat(place->info.get(), info.c_str(), 0);
            if (e == EEXIST) continue;  // a stray file without a record holds the name
            return errno_error("cannot move the item into the trash", e);
        }
        return errno_error("no free name in the trash", EEXIST);
    }
};

}  // namespace

Trash& desktop_trash() {
    static DesktopTrash trash;
    return trash;
}

}  // namespace platform
