#pragma once
// The file operations the stomach needs, each answering 0 or an errno. None of them ever replaces
// an existing file or folder, so a failure or a race can cost a retry but never someone's data.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// A file being copied away from where it lies, held open until its copy has taken its place. A
// read lease (where the system gives one) tells when another process opens it for writing.
class HeldFile {
public:
    virtual ~HeldFile() = default;
    // 0 while nobody has written to it or opened it for writing since it was first held; EBUSY
    // otherwise.
    virtual int unchanged() = 0;
};

class Files {
public:
    virtual ~Files() = default;
    virtual int create_dir_all(const std::filesystem::path& dir) = 0;
    // Makes dir (its parents as create_dir_all) open to its owner only: a new one 0700, an
    // existing one loses its group and other bits. A link of this user's to a folder of theirs is
    // followed and that folder tightened. EEXIST when something else lies at dir: another link, a
    // file, a folder of another user.
    virtual int make_private_dir(const std::filesystem::path& dir) = 0;
    // lstat: 0 when the entry is there, ENOENT when it is missing, any other errno when unknown.
    virtual int probe(const std::filesystem::path& p) = 0;
    // stat (following links): whether p names a regular file.
    virtual bool is_regular_file(const std::filesystem::path& p) = 0;
    // lstat: whether p is a symbolic link itself.
    virtual bool is_symlink(const std::filesystem::path& p) = 0;
    // stat (following links): whether p names a folder.
    virtual bool is_directory(const std::filesystem::path& p) = 0;
    // Renames within one filesystem; EEXIST when `to` is taken, EXDEV across filesystems.
    virtual int rename_noreplace(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
    // Copies a regular file's bytes, owner (where permitted), mode, extended attributes (ACLs too)
    // and times to a new file `to` (never an existing one), flushed to
    // disk, holes kept as holes; a failed copy leaves nothing at `to`. While the bytes are written
    // `to` is unnamed where the filesystem allows, else locked (see remove_unlocked). On success
    // `held` keeps `from` open for the caller to ask whether it changed; EBUSY when another
    // process has it open for writing or writes to it during the copy.
    virtual int copy_new(const std::filesystem::path& from, const std::filesystem::path& to,
                         std::unique_ptr<HeldFile>& held) = 0;
    // Makes a new link `to` (never an existing one) with the same target text as the link `from`.
    virtual int copy_link(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
    // Writes a new file `to` (never an existing one, mode 0600) holding `content`, locked while
    // written; on disk after sync_paths. A `tag` (when given) goes with the file where the
    // filesystem keeps one (an extended attribute), for read_record to give back.
    virtual int write_new(const std::filesystem::path& to, const std::string& content,
                          const std::string& tag = {}) = 0;
    // Flushes these files and folders (a folder: its entries) to disk, several at once, and nothing
    // else on their filesystems; 0 or the first errno.
    virtual int sync_paths(const std::vector<std::filesystem::path>& paths) = 0;
    virtual int remove_file(const std::filesystem::path& p) = 0;
    // Removes the file p unless some process is still writing it (EBUSY then).
    virtual int remove_unlocked(const std::filesystem::path& p) = 0;
    // Reads a small record without following a link or waiting: 0, or ENOENT when missing, ELOOP
    // for a link, EINVAL when it is not a plain file, EFBIG when it holds more than `limit` bytes,
    // else the read's errno. `tag` (when asked) gets the file's tag, "" without one.
    virtual int read_record(const std::filesystem::path& p, std::size_t limit, std::string& out,
                            std::string* tag = nullptr) = 0;
    // Names of the folder's entries in the order the folder yields them, or an errno.
    virtual int list(const std::filesystem::path& dir, std::vector<std::string>& names) = 0;
};

// The machine's own file system.
std::unique_ptr<Files> make_files();
Files& real_files();

}  // namespace platform
