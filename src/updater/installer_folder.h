#pragma once
// The folder installers are downloaded into, held open while they are written and renamed. It is
// private to this user (0700, owned by us, not a symbolic link) and its files are created
// exclusively, so no other local user can plant or swap an installer between the check and the launch.
#include <filesystem>
#include <string>

#include "shell/result.h"

namespace mewlark::updater {

class InstallerFolder {
public:
    // Creates dir (and its parents) when missing; refuses a folder that is not private to us.
    static shell::Result<InstallerFolder> open(const std::filesystem::path& dir);
    InstallerFolder(InstallerFolder&& other) noexcept;
    InstallerFolder& operator=(InstallerFolder&&) = delete;
    ~InstallerFolder();

    const std::filesystem::path& path() const { return path_; }
    // A new empty file (mode 0600) for writing; an old file of that name is removed first.
    shell::Result<int> create_exclusive(const std::string& name) const;
    void remove(const std::string& name) const;  // a failure is ignored
    shell::Result<void> rename(const std::string& from, const std::string& to) const;

private:
    InstallerFolder(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
    int fd_ = -1;
    std::filesystem::path path_;
};

// Writes all of data to fd.
shell::Result<void> write_all(int fd, std::string_view data, const std::filesystem::path& shown_as);

}  // namespace mewlark::updater
