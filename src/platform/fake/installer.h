#pragma once
// An installer that records launches instead of starting anything. Its format is the Windows one
// unless a test names another. And the newer program's side of an update, recording what it did.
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
    base::Result<void> check_replaceable() const override {
        std::lock_guard<std::mutex> g(lock_);
        if (not_replaceable_) return base::err(*not_replaceable_);
        return {};
    }
    void refuse_replacing(std::string error) {
        std::lock_guard<std::mutex> g(lock_);
        not_replaceable_ = std::move(error);
    }
    base::Result<void> launch(const std::filesystem::path& file,
                               const std::vector<std::string>& args) override {
        std::ifstream in(file, std::ios::binary);
        std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::lock_guard<std::mutex> g(lock_);
        launches_.push_back({file, args, std::move(content)});
        if (fail_) return base::err(*fail_);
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
    std::optional<std::string> not_replaceable_;
    std::vector<Launch> launches_;
};

class UpdateHandover : public platform::UpdateHandover {
public:
    std::optional<Told> told_;
    std::filesystem::path self = "/installer-folder/Mewlark_0.14.0_x86_64-linux";
    bool ends = true;                                 // whether the starter ends within the limit
    bool heard = true;                                // whether the starter still reads the report
    std::optional<std::string> replace_error;         // replace fails with this
    std::optional<std::string> start_error;           // start_replaced fails with this
    std::vector<std::string> done;  // "replace A B", "tell", "wait PID LIMITms", "end PID", "start"

    std::optional<Told> told() const override { return told_; }
    std::filesystem::path running_program() const override { return self; }
    base::Result<void> replace(const std::filesystem::path& source, const std::filesystem::path& target) override {
        done.push_back("replace " + source.string() + " " + target.string());
        if (replace_error) return base::err(*replace_error);
        return {};
    }
    bool tell_replaced() override {
        done.push_back("tell");
        return heard;
    }
    bool wait_for_end(int pid, std::chrono::milliseconds limit) override {
        done.push_back("wait " + std::to_string(pid) + " " + std::to_string(limit.count()) + "ms");
        return ends;
    }
    void end(int pid) override {
        done.push_back("end " + std::to_string(pid));
        ends = true;
    }
    base::Result<void> start_replaced() override {
        done.push_back("start");
        if (start_error) return base::err(*start_error);
        return {};
    }
};

}  // namespace platform::fake
