// The update's Linux form: the newer program is the installer, and replaces the running one's file.
// Here: whether the installed file may be replaced, and what an interrupted replacement left.
#include "platform/installer.h"
#include "platform/errno_text.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/linux/handover_launch.h"
#include "platform/linux/remove_unlocked.h"
#include "platform/linux/update_files.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using namespace update;

class ElfInstaller : public Installer {
public:
    explicit ElfInstaller(std::chrono::milliseconds limit) : launcher_(limit) {}
    std::string_view magic() const override { return kElfMagic; }
    std::string_view name_suffix() const override { return kLinuxInstallerSuffix; }
    base::Result<ProgramFile, NotReplaceable> check_replaceable() override {
        auto self = own_program();
        if (!self) return base::err(self.error());
        // The installed path itself, not what a link there points to: replacing a link would leave
        // the user running something else.
        struct stat st {}, running {};
        if (::lstat(self->c_str(), &st) != 0) return errno_error(*self, errno);
        if (auto r = own_plain_file(*self, st); !r) return base::err(r.error());
        // Only the very file this program runs from: another one installed meanwhile (by hand, by a
        // package, by an update) is what a restart runs, and is not ours to overwrite.
        if (::stat("/proc/self/exe", &running) != 0) return errno_error("/proc/self/exe", errno);
        if (identity_of(st) != identity_of(running))
            return NotReplaceable(base::err(self->string() + std::string(kNotTheRunningProgram)), true);
        // The newer program writes itself beside this file and renames it over it.
        const fs::path dir = self->parent_path();
        if (::access(dir.c_str(), W_OK | X_OK) != 0) return errno_error(dir, errno);
        return ProgramFile{*self, identity_of(st)};
    }
    Launched launch(int checked, const fs::path& file, const ProgramFile& target, const std::vector<std::string>& args) override {
        return launcher_.launch(checked, file, target, args);
    }
    Launched taken_over() override { return launcher_.taken_over(); }
    base::Error leave(const std::string& installed) override { return launcher_.leave(installed); }

private:
    Launcher launcher_;
};

}  // namespace

std::string limit_text(std::chrono::milliseconds limit) {
    return limit.count() % 1000 == 0 ? std::to_string(limit.count() / 1000) + " s" : std::to_string(limit.count()) + " ms";
}

base::Result<std::string> file_identity(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return errno_error(path, errno);
    return identity_of(st);
}

std::unique_ptr<Installer> make_installer(std::chrono::milliseconds limit) { return std::make_unique<ElfInstaller>(limit); }

void remove_update_leftovers() {
    auto self = own_program();
    if (!self) return;
    const std::string prefix = leftover_prefix(self->filename());
    const int dfd = ::open(self->parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return;
    const int list_fd = ::dup(dfd);
    DIR* d = list_fd >= 0 ? ::fdopendir(list_fd) : nullptr;
    if (!d) {
        if (list_fd >= 0) ::close(list_fd);
        ::close(dfd);
        return;
    }
    while (const dirent* e = ::readdir(d)) {
        const std::string_view n = e->d_name;
        if (!n.starts_with(prefix) || n.size() == prefix.size()) continue;
        // Only our own files, and none a replacement still holds.
        (void)posix::remove_unlocked(dfd, e->d_name, posix::Whose::Ours);
    }
    ::closedir(d);
    ::close(dfd);
}

}  // namespace platform
