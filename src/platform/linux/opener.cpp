/*
 * Opens a URL by starting the given program with the URL as its only argument, detached from this
 * process, and returns spawn_detached's result as its own.
 */
#include "platform/opener.h"

#include "platform/linux/detached.h"

namespace platform {
namespace {

class XdgOpener : public Opener {
public:
    explicit XdgOpener(std::string program) : program_(std::move(program)) {}
    base::Result<void> open_url(const std::string& url) override {
        return posix::spawn_detached({program_, url});
    }

private:
    std::string program_;
};

}  // namespace

std::unique_ptr<Opener> make_opener(std::string program) {
    return std::make_unique<XdgOpener>(std::move(program));
}

}  // namespace platform
