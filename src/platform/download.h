#pragma once
// Saving a downloaded body as a file, the one way both the speech model and the installers take:
// each download writes a partial file of its own (created exclusively, never a link), insists on a
// body whose end is known and on the announced length, flushes the file before it takes its name,
// and removes the partial file whatever goes wrong.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/http.h"

namespace platform {

// How a file being downloaded ends its name until it takes its final one.
inline constexpr std::string_view kPartSuffix = ".part";

// A folder downloads are saved into, held open so that every name is looked up in this same folder
// even if its path is swapped underneath.
class DownloadFolder {
public:
    enum class Owner {
        Any,      // a folder of the user's own tree (the application data)
        UserOnly  // a folder in a shared place: ours, not a link, made 0700, or refused
    };
    // Creates dir with its parents when missing.
    static base::Result<DownloadFolder> open(const std::filesystem::path& dir, Owner owner);
    DownloadFolder(DownloadFolder&& other) noexcept;
    DownloadFolder& operator=(DownloadFolder&&) = delete;
    ~DownloadFolder();

    const std::filesystem::path& path() const { return path_; }
    void remove(const std::string& name) const;  // a failure is ignored
    // Removes every entry but folders whose name `which` picks, except a partial file another
    // download is still writing; failures are ignored.
    void remove_if(const std::function<bool(std::string_view name)>& which) const;

private:
    friend class PartialFile;
    DownloadFolder(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
    int fd_ = -1;
    std::filesystem::path path_;
};

enum class SaveFailure {
    Read,      // the body could not be read (the client's text)
    Stalled,   // the body arrived slower than the client's low-speed limit (the client's text)
    Write,     // the partial file could not be made, written, flushed or named (the system's text)
    Length,    // the body is shorter or longer than announced
    Unframed,  // the body ended with the connection and announced no length: a cut cannot be seen
    Refused,   // a check of the caller refused it (the caller's text)
};

struct SaveError {
    SaveFailure kind;
    std::string text;
};

struct SaveChecks {
    // Each piece before it is written, with the bytes written before it; an error stops the save.
    std::function<base::Result<void>(std::string_view piece, uint64_t before)> piece;
    // After each piece was written: bytes so far and the announced total (0 for none).
    std::function<void(uint64_t downloaded, uint64_t total)> progress;
    // The complete file, flushed and no longer open for writing, before it takes its name: a
    // read-only descriptor to read it with pread and its size. An error refuses it.
    std::function<base::Result<void>(int fd, uint64_t size)> whole;
};

// A descriptor closed with its holder.
class HeldFile {
public:
    HeldFile() = default;
    explicit HeldFile(int fd) : fd_(fd) {}
    HeldFile(HeldFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    HeldFile& operator=(HeldFile&& other) noexcept;
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;
    ~HeldFile();
    int fd() const { return fd_; }

private:
    int fd_ = -1;
};

struct Saved {
    std::optional<SaveError> error;
    uint64_t downloaded = 0;
    uint64_t total = 0;  // announced, 0 for none
    // The saved file, read-only: the very file `whole` checked, with no writer left. Locked (a
    // shared flock) for as long as it is held, as it was since it was made: a sweep of the folder
    // at another instance's start leaves it alone.
    HeldFile file;
};

// Streams the response's body into name + "." + a random tag + kPartSuffix in folder, then renames it
// to name (replacing a file of that name) and flushes the folder.
Saved save_body(http::Response& response, const DownloadFolder& folder, const std::string& name,
                const SaveChecks& checks);

}  // namespace platform
