// Saving a downloaded body on Linux (POSIX calls).
#include "platform/download.h"
#include "platform/errno_text.h"

#include <errno.h>
#include <dirent.h>
#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>
#include <vector>

#include "platform/linux/remove_unlocked.h"
#include "platform/linux/unique_file.h"
#include "platform/linux/write_all.h"

namespace platform {

HeldFile& HeldFile::operator=(HeldFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

HeldFile::~HeldFile() {
    if (fd_ >= 0) ::close(fd_);
}

base::Result<DownloadFolder> DownloadFolder::open(const std::filesystem::path& dir, Owner owner) {
    std::error_code ec;
    std::filesystem::create_directories(dir.parent_path(), ec);
    if (ec) return base::err(dir.parent_path().string() + ": " + ec.message());
    const mode_t mode = owner == Owner::UserOnly ? S_IRWXU : 0777;
    if (::mkdir(dir.c_str(), mode) != 0 && errno != EEXIST) return errno_error(dir, errno);

    const int follow = owner == Owner::UserOnly ? O_NOFOLLOW : 0;
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | follow);
    if (fd < 0) {
        if (errno == ELOOP || errno == ENOTDIR)
            return base::err(dir.string() + ": not a folder of its own (a link or a file)");
        return errno_error(dir, errno);
    }
    if (owner == Owner::UserOnly) {
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            int e = errno;
            ::close(fd);
            return errno_error(dir, e);
        }
        if (st.st_uid != ::geteuid()) {
            ::close(fd);
            return base::err(dir.string() + ": belongs to another user");
        }
        if ((st.st_mode & 07777) != S_IRWXU && ::fchmod(fd, S_IRWXU) != 0) {
            int e = errno;
            ::close(fd);
            return errno_error(dir, e);
        }
    }
    return DownloadFolder(fd, dir);
}

DownloadFolder::DownloadFolder(DownloadFolder&& other) noexcept
    : fd_(other.fd_), path_(std::move(other.path_)) {
    other.fd_ = -1;
}

DownloadFolder::~DownloadFolder() {
    if (fd_ >= 0) ::close(fd_);
}

void DownloadFolder::remove(const std::string& name) const { (void)::unlinkat(fd_, name.c_str(), 0); }

void DownloadFolder::remove_if(const std::function<bool(std::string_view name)>& which) const {
    const int fd = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return;
    }
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(dir)) {
        const std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        if (::fstatat(fd_, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode) && which(name))
            names.emplace_back(name);
    }
    ::closedir(dir);
    // A partial file another download still writes is locked; a link or a pipe is nobody's.
    for (const auto& name : names) {
        const int e = posix::remove_unlocked(fd_, name.c_str());
        if (e == ELOOP || e == EINVAL) remove(name);
    }
}

// One download's own partial file: removed on destruction unless it took its final name.
class PartialFile {
public:
    explicit PartialFile(const DownloadFolder& folder) : folder_(folder) {}
    ~PartialFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!name_.empty()) folder_.remove(name_);
    }
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;

    base::Result<void> create(const std::string& final_name) {
        std::string name;
        // Locked from before it has a name until its reader is handed over, so that another
        // instance's start leaves it alone.
        fd_ = posix::create_locked_file(folder_.fd_, final_name + ".", kPartSuffix, O_RDWR, S_IRUSR | S_IWUSR, name);
        if (fd_ < 0) return errno_error(folder_.path_, errno);
        name_ = std::move(name);
        return {};
    }
    base::Result<void> write(std::string_view data) {
        if (int e = posix::write_all(fd_, data)) return errno_error(shown(), e);
        return {};
    }
    base::Result<void> flush() {
        if (::fsync(fd_) != 0) return errno_error(shown(), errno);
        return {};
    }
    // Ends the writing: a read-only descriptor of this same file in place of the writable one, so
    // that what is checked from here on cannot change, and can be executed. It takes its lock
    // before the writer lets go of its own.
    base::Result<int> reopen_for_reading() {
        struct stat written {}, reading {};
        const int ro = ::openat(folder_.fd_, name_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (ro < 0) return errno_error(shown(), errno);
        if (::fstat(fd_, &written) != 0 || ::fstat(ro, &reading) != 0 || written.st_ino != reading.st_ino ||
            written.st_dev != reading.st_dev) {
            ::close(ro);
            return base::err(shown().string() + ": replaced while it was written");
        }
        if (::flock(ro, LOCK_SH | LOCK_NB) != 0 && errno != ENOLCK) {
            const int e = errno;
            ::close(ro);
            return errno_error(shown(), e);
        }
        const int closed = ::close(fd_);
        fd_ = -1;
        if (closed != 0) {
            const int e = errno;
            ::close(ro);
            return errno_error(shown(), e);
        }
        return ro;
    }
    // Gives the file its final name; the folder's entry is flushed too.
    base::Result<void> take_name(const std::string& final_name) {
        if (::renameat(folder_.fd_, name_.c_str(), folder_.fd_, final_name.c_str()) != 0)
            return errno_error(folder_.path_ / final_name, errno);
        name_.clear();
        (void)::fsync(folder_.fd_);
        return {};
    }

private:
    std::filesystem::path shown() const { return folder_.path_ / name_; }
    const DownloadFolder& folder_;
    int fd_ = -1;
    std::string name_;
};

Saved save_body(http::Response& response, const DownloadFolder& folder, const std::string& name,
                const SaveChecks& checks) {
    Saved out;
    out.total = response.content_length().value_or(0);
    auto fail = [&out](SaveFailure kind, std::string text) {
        out.error = SaveError{kind, std::move(text)};
        return std::move(out);
    };
    // Without a length, chunked encoding or HTTP/2 the body ends when the connection does, and a cut
    // connection looks like a complete body.
    if (!response.body_end_known())
        return fail(SaveFailure::Unframed, "the server marked no end of the body (no length, no chunked encoding)");

    PartialFile part(folder);
    if (auto r = part.create(name); !r) return fail(SaveFailure::Write, r.error());
    for (;;) {
        auto chunk = response.next_chunk();
        if (!chunk)
            return fail(chunk.failure().kind == http::Failure::Stalled ? SaveFailure::Stalled : SaveFailure::Read,
                        chunk.error());
        if (!chunk->has_value()) break;
        const std::string& bytes = **chunk;
        if (checks.piece) {
            if (auto r = checks.piece(bytes, out.downloaded); !r) return fail(SaveFailure::Refused, r.error());
        }
        if (auto r = part.write(bytes); !r) return fail(SaveFailure::Write, r.error());
        out.downloaded += bytes.size();
        // A body longer than announced is not the file that was announced; stop writing it.
        if (out.total > 0 && out.downloaded > out.total)
            return fail(SaveFailure::Length, "the body is longer than the announced " + std::to_string(out.total) + " bytes");
        if (checks.progress) checks.progress(out.downloaded, out.total);
    }
    if (out.total > 0 && out.downloaded != out.total)
        return fail(SaveFailure::Length, "response body ended after " + std::to_string(out.downloaded) + " of " +
                                             std::to_string(out.total) + " bytes");
    if (auto r = part.flush(); !r) return fail(SaveFailure::Write, r.error());
    auto reading = part.reopen_for_reading();
    if (!reading) return fail(SaveFailure::Write, reading.error());
    HeldFile file(*reading);
    if (checks.whole) {
        if (auto r = checks.whole(file.fd(), out.downloaded); !r) return fail(SaveFailure::Refused, r.error());
    }
    if (auto r = part.take_name(name); !r) return fail(SaveFailure::Write, r.error());
    out.file = std::move(file);
    return out;
}

}  // namespace platform
