#pragma once
// An installer that records launches instead of starting anything. Its format is the Windows one
// unless a test names another.
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>

#include "platform/installer.h"

namespace platform::fake {

class Installer : public platform::Installer {
public:
    struct Launch {
        std::filesystem::path file;
        std::vector<std::string> args;
        std::string content;  // what the file held when it was started
    };

    explicit Installer(std::string magic = std::string(kWindowsInstallerMagic),
                       std::string suffix = std::string(kWindowsInstallerSuffix))
        : magic_(std::move(magic)), suffix_(std::move(suffix)) {}

    std::string_view magic() const override { return magic_; }
    std::string_view name_suffix() const override { return suffix_; }
    shell::Result<void> launch(const std::filesystem::path& file,
                               const std::vector<std::string>& args) override {
        std::ifstream in(file, std::ios::binary);
        std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::lock_guard<std::mutex> g(lock_);
        launches_.push_back({file, args, std::move(content)});
        if (fail_) return shell::err(*fail_);
        return {};
    }

    void fail_with(std::string error) {
        std::lock_guard<std::mutex> g(lock_);
        fail_ = std::move(error);
    }
    std::vector<Launch> launches() const {
        std::lock_guard<std::mutex> g(lock_);
        return launches_;
    }

private:
    std::string magic_;
    std::string suffix_;
    mutable std::mutex lock_;
    std::optional<std::string> fail_;
    std::vector<Launch> launches_;
};

}  // namespace platform::fake
