#pragma once
// An installer that records launches instead of starting anything. Its format is the Windows one
// unless a test names another. And the newer program's side of an update, recording what it did.
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <unistd.h>

#include "platform/installer.h"

namespace platform::fake {

class Installer : public platform::Installer {
public:
    struct Launch {
        std::filesystem::path file;
        std::vector<std::string> args;
        std::string content;  // what the file held when it was started
        std::filesystem::path target;
    };

    explicit Installer(std::string magic = std::string(kWindowsInstallerMagic),
                       std::string suffix = std::string(kWindowsInstallerSuffix))
        : magic_(std::move(magic)), suffix_(std::move(suffix)) {}

    std::string_view magic() const override { return magic_; }
    std::string_view name_suffix() const override { return suffix_; }
    base::Result<ProgramFile, NotReplaceable> check_replaceable() override {
        std::lock_guard<std::mutex> g(lock_);
        ++checks_;
        if (not_replaceable_) return *not_replaceable_;
        return ProgramFile{"/opt/m/mewlark", "1:2"};
    }
    void refuse_replacing(std::string error, bool another = false) {
        std::lock_guard<std::mutex> g(lock_);
        not_replaceable_ = NotReplaceable(base::err(std::move(error)), another);
    }
    Launched launch(int checked, const std::filesystem::path& file, const ProgramFile& target,
                    const std::vector<std::string>& args) override {
        // What the descriptor reads, from its start.
        std::string content;
        char buf[1 << 16];
        ssize_t n;
        for (off_t at = 0; (n = ::pread(checked, buf, sizeof buf, at)) > 0; at += n) content.append(buf, static_cast<size_t>(n));
        std::lock_guard<std::mutex> g(lock_);
        launches_.push_back({file, args, std::move(content), target.path});
        return end_;
    }
    Launched taken_over() override {
        std::lock_guard<std::mutex> g(lock_);
        ++looks_;
        return last_look_;
    }

    base::Error leave(const std::string& installed) override {
        std::lock_guard<std::mutex> g(lock_);
        left_.push_back(installed);
        return base::err("a fake does not run itself again");
    }

    void end_with(Launched::End end, std::string why) {
        std::lock_guard<std::mutex> g(lock_);
        end_ = {end, std::move(why)};
    }
    // What taken_over answers after a launch that started.
    void gone_before_exit(Launched::End end, std::string why) {
        std::lock_guard<std::mutex> g(lock_);
        last_look_ = {end, std::move(why)};
    }
    int checks() const {
        std::lock_guard<std::mutex> g(lock_);
        return checks_;
    }
    std::vector<std::string> left() const {
        std::lock_guard<std::mutex> g(lock_);
        return left_;
    }
    int looks() const {
        std::lock_guard<std::mutex> g(lock_);
        return looks_;
    }
    std::vector<Launch> launches() const {
        std::lock_guard<std::mutex> g(lock_);
        return launches_;
    }

private:
    std::string magic_;
    std::string suffix_;
    mutable std::mutex lock_;
    Launched end_{Launched::End::Started, {}};
    Launched last_look_{Launched::End::Started, {}};
    int looks_ = 0;
    int checks_ = 0;
    std::vector<std::string> left_;
    std::optional<NotReplaceable> not_replaceable_;
    std::vector<Launch> launches_;
};

class UpdateHandover : public platform::UpdateHandover {
public:
    std::optional<Told> told_;
    std::filesystem::path self = "/installer-folder/Mewlark_0.14.0_x86_64-linux";
    bool cat = false;                                 // started as the coming cat
    bool ends = true;                                 // whether the starter ends within the limit
    bool heard = true;                                // whether the starter still reads the report
    std::optional<std::string> watch_error;           // watch fails with this
    std::optional<platform::UpdateHandover::ReplaceError> replace_error;  // replace fails with this
    std::optional<std::string> start_error;           // start_coming_cat fails with this
    std::optional<std::string> cat_error;             // start_cat fails with this
    // "watch PID", "replace A B [CHECKED]", "refused WHY", "changed WHY", "start coming cat", "tell",
    // "wait LIMITms", "end", "start cat", "fall back"
    std::vector<std::string> done;

    std::optional<Told> told() const override { return told_; }
    base::Result<void> watch(int starter) override {
        done.push_back("watch " + std::to_string(starter));
        if (watch_error) return base::err(*watch_error);
        return {};
    }
    std::filesystem::path running_program() const override { return self; }
    base::Result<void, ReplaceError> replace(const std::filesystem::path& source, const std::filesystem::path& target,
                                             const std::string& checked) override {
        done.push_back("replace " + source.string() + " " + target.string() + (checked.empty() ? "" : " " + checked));
        if (replace_error) return *replace_error;
        return {};
    }
    void tell_refused(std::string_view why, Refusal kind) override {
        done.push_back((kind == Refusal::Changed ? "changed " : "refused ") + std::string(why));
    }
    base::Result<void> start_coming_cat() override {
        done.push_back("start coming cat");
        if (start_error) return base::err(*start_error);
        return {};
    }
    bool coming_cat() const override { return cat; }
    bool tell_replaced() override {
        done.push_back("tell");
        return heard;
    }
    bool wait_for_end(std::chrono::milliseconds limit) override {
        done.push_back("wait " + std::to_string(limit.count()) + "ms");
        return ends;
    }
    void end() override {
        done.push_back("end");
        ends = true;
    }
    base::Result<void> start_cat() override {
        done.push_back("start cat");
        if (cat_error) return base::err(*cat_error);
        return {};
    }
    void fall_back() override { done.push_back("fall back"); }
};

}  // namespace platform::fake
