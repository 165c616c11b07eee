#include "platform/installer.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include "platform/x11/detached.h"

namespace platform {
namespace {

class AppImageInstaller : public Installer {
public:
    std::string_view magic() const override { return kAppImageMagic; }
    std::string_view name_suffix() const override { return kAppImageSuffix; }
    shell::Result<void> launch(const std::filesystem::path& file,
                               const std::vector<std::string>& args) override {
        // Executable for its owner only: nobody else may run or change what we are about to start.
        if (::chmod(file.c_str(), S_IRWXU) != 0)
            return shell::err(file.string() + ": " + ::strerror(errno));
        std::vector<std::string> argv{file.string()};
        argv.insert(argv.end(), args.begin(), args.end());
        return x11::spawn_detached(argv);
    }
};

}  // namespace

std::unique_ptr<Installer> make_installer() { return std::make_unique<AppImageInstaller>(); }

}  // namespace platform
