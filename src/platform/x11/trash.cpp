// The freedesktop trash: the data home's Trash for items on its filesystem, the volume's own
// .Trash/$uid or .Trash-$uid otherwise. Each item gets its .trashinfo record, written whole under a
// name nobody else holds, before the item itself moves in; every failure is an answer.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>

#include "platform/trash.h"
#include "platform/x11/write_all.h"

namespace mewlark::platform {
namespace {

namespace fs = std::filesystem;
using shell::err;
using shell::Result;
using ::platform::x11::write_all;

// Enough for every honest clash of names; a trash that answers "taken" forever is refused.
constexpr int kMaxNames = 1000;

std::string why(std::string_view what, int code) {
    char buf[256];
    return std::string(what) + ": " + ::strerror_r(code, buf, sizeof buf);
}

// RFC 2396 escaping, as the freedesktop trash format asks of Path: every byte but the unreserved
// ones and "/".
std::string escaped(const std::string& path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : path) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            std::strchr("-_.!~*'()/", c) != nullptr) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string deletion_date() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &local);
    return buf;
}

fs::path data_home() {
    if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x == '/') return x;
    const char* home = std::getenv("HOME");
    return fs::path(home && *home ? home : "/") / ".local/share";
}

int make_dir(const fs::path& p, mode_t mode) {
    if (::mkdir(p.c_str(), mode) == 0) return 0;
    if (errno != EEXIST) return errno;
    struct stat st;
    if (::stat(p.c_str(), &st) != 0) return errno;
    return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

// A trash folder with its files/ and info/, made when missing.
int ready_trash(const fs::path& trash) {
    if (int e = make_dir(trash, 0700)) return e;
    if (int e = make_dir(trash / "files", 0700)) return e;
    return make_dir(trash / "info", 0700);
}

struct Place {
    fs::path trash;
    fs::path origin_base;  // Path is recorded relative to this folder; empty: absolute
};

// The top folder of the filesystem that holds `p`.
fs::path top_of(const fs::path& p, dev_t dev) {
    fs::path top = p;
    while (top.has_relative_path()) {
        const fs::path up = top.parent_path();
        struct stat st;
        if (::stat(up.c_str(), &st) != 0 || st.st_dev != dev) break;
        top = up;
    }
    return top;
}

Result<Place> place_for(const fs::path& item, dev_t dev) {
    const fs::path home_trash = data_home() / "Trash";
    std::error_code ec;
    fs::create_directories(home_trash.parent_path(), ec);
    struct stat st;
    const int home_ready = ready_trash(home_trash);
    if (home_ready == 0 && ::stat(home_trash.c_str(), &st) == 0 && st.st_dev == dev) return Place{home_trash, {}};

    const fs::path top = top_of(item.parent_path(), dev);
    const std::string uid = std::to_string(::getuid());
    // $top/.Trash shared by all users: only a real folder with the sticky bit.
    const fs::path shared = top / ".Trash";
    if (::lstat(shared.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX)) {
        const fs::path mine = shared / uid;
        struct stat own;
        if (ready_trash(mine) == 0 && ::lstat(mine.c_str(), &own) == 0 && S_ISDIR(own.st_mode) &&
            own.st_uid == ::getuid() && own.st_dev == dev)
            return Place{mine, top};
    }
    const fs::path own_trash = top / (".Trash-" + uid);
    struct stat own;
    if (int e = ready_trash(own_trash)) return err(why("no trash on the item's filesystem", e));
    if (::lstat(own_trash.c_str(), &own) != 0 || !S_ISDIR(own.st_mode) || own.st_uid != ::getuid() ||
        own.st_dev != dev)
        return err(why("no trash on the item's filesystem", EPERM));
    return Place{own_trash, top};
}

class DesktopTrash final : public Trash {
public:
    Result<void> move_to_trash(const fs::path& absolute) override {
        if (!absolute.is_absolute() || !absolute.has_filename()) return err(why("not an absolute path", EINVAL));
        struct stat st;
        if (::lstat(absolute.c_str(), &st) != 0) return err(why("cannot read the item", errno));
        auto place = place_for(absolute, st.st_dev);
        if (!place) return err(place.error());

        const std::string origin = place->origin_base.empty()
                                       ? absolute.string()
                                       : absolute.lexically_relative(place->origin_base).string();
        const std::string record =
            "[Trash Info]\nPath=" + escaped(origin) + "\nDeletionDate=" + deletion_date() + "\n";

        const std::string base = absolute.filename().string();
        for (int k = 1; k <= kMaxNames; ++k) {
            const std::string name = k == 1 ? base : base + "." + std::to_string(k);
            const fs::path info = place->trash / "info" / (name + ".trashinfo");
            const fs::path kept = place->trash / "files" / name;
            const int fd = ::open(info.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
            if (fd < 0) {
                if (errno == EEXIST) continue;
                return err(why("cannot write the trash record", errno));
            }
            int e = write_all(fd, record);
            if (::close(fd) != 0 && !e) e = errno;
            if (e) {
                ::unlink(info.c_str());
                return err(why("cannot write the trash record", e));
            }
            if (::renameat2(AT_FDCWD, absolute.c_str(), AT_FDCWD, kept.c_str(), RENAME_NOREPLACE) == 0) return {};
            e = errno;
            if (e == EINVAL || e == ENOSYS || e == EOPNOTSUPP) {
                // A filesystem without the no-replace flag: our record holds the name, so only a
                // stray file could be there.
                struct stat taken;
                if (::lstat(kept.c_str(), &taken) == 0) e = EEXIST;
                else if (::rename(absolute.c_str(), kept.c_str()) == 0) return {};
                else e = errno;
            }
            ::unlink(info.c_str());
            if (e == EEXIST) continue;  // a stray file without a record holds the name
            return err(why("cannot move the item into the trash", e));
        }
        return err(why("no free name in the trash", EEXIST));
    }
};

}  // namespace

Trash& desktop_trash() {
    static DesktopTrash trash;
    return trash;
}

}  // namespace mewlark::platform
