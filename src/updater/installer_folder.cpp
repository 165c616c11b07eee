/*
 * Opens the installer download folder by descriptor after making sure it is a real folder owned by
 * the effective user with mode 0700, then creates, removes and renames files relative to that held
 * descriptor, so a later swap of the path does not redirect them. write_all loops until every byte
 * is written.
 */
#include "updater/installer_folder.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

namespace mewlark::updater {
namespace {

shell::Error system_error(const std::filesystem::path& p, int e) {
    return shell::err(p.string() + ": " + ::strerror(e));
}

}  // namespace

shell::Result<InstallerFolder> InstallerFolder::open(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir.parent_path(), ec);
    if (ec) return shell::err(dir.parent_path().string() + ": " + ec.message());
    // EEXIST means the folder was already there; it then goes through the same checks as a new
    // one.
    if (::mkdir(dir.c_str(), S_IRWXU) != 0 && errno != EEXIST) return system_error(dir, errno);

    // O_NOFOLLOW makes a symbolic link fail with ELOOP and O_DIRECTORY makes a plain file fail
    // with ENOTDIR, which is why those two errno values get their own text.
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP || errno == ENOTDIR)
            return shell::err(dir.string() + ": not a folder of its own (a link or a file)");
        return system_error(dir, errno);
    }
    struct stat st {};
    // errno is saved before close, which may overwrite it.
    if (::fstat(fd, &st) != 0) {
        int e = errno;
        ::close(fd);
        return system_error(dir, e);
    }
    if (st.st_uid != ::geteuid()) {
        ::close(fd);
        return shell::err(dir.string() + ": belongs to another user");
    }
    // Only the permission bits are compared, so 0755 or a setgid 2700 is reset to 0700, while 0700
    // needs no call.
    if ((st.st_mode & 07777) != S_IRWXU && ::fchmod(fd, S_IRWXU) != 0) {
        int e = errno;
        ::close(fd);
        return system_error(dir, e);
    }
    return InstallerFolder(fd, dir);
}

InstallerFolder::InstallerFolder(InstallerFolder&& other) noexcept
    : fd_(other.fd_), path_(std::move(other.path_)) {
    // The moved-from object gets -1 so its destructor does not close the descriptor a second time.
    other.fd_ = -1;
}

InstallerFolder::~InstallerFolder() {
    if (fd_ >= 0) ::close(fd_);
}

shell::Result<int> InstallerFolder::create_exclusive(const std::string& name) const {
    // The old file is unlinked first so that O_EXCL can succeed; ENOENT only means there was none.
    if (::unlinkat(fd_, name.c_str(), 0) != 0 && errno != ENOENT) return system_error(path_ / name, errno);
    int fd = ::openat(fd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      S_IRUSR | S_IWUSR);
    if (fd < 0) return system_error(path_ / name, errno);
    return fd;
}

void InstallerFolder::remove(const std::string& name) const { (void)::unlinkat(fd_, name.c_str(), 0); }

shell::Result<void> InstallerFolder::rename(const std::string& from, const std::string& to) const {
    if (::renameat(fd_, from.c_str(), fd_, to.c_str()) != 0) return system_error(path_ / to, errno);
    return {};
}

shell::Result<void> write_all(int fd, std::string_view data, const std::filesystem::path& shown_as) {
    while (!data.empty()) {
        // write may take fewer bytes than asked, so the rest is sent in further rounds; EINTR
        // retries the same bytes.
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return system_error(shown_as, errno);
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

}  // namespace mewlark::updater
