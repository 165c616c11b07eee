#pragma once
// The old program's side of the hand-over (Linux form): starting the newer program, waiting for its
// report, looking at it before this program begins to end, and the very end, where this program runs
// its own file once more for the last look.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/installer.h"

namespace platform::update {

class Launcher {
public:
    explicit Launcher(std::chrono::milliseconds limit) : limit_(limit) {}
    ~Launcher() { forget(); }
    Launched launch(int checked, const std::filesystem::path& file, const ProgramFile& target,
                    const std::vector<std::string>& args);
    Launched taken_over();
    base::Error leave(const std::string& installed);

private:
    std::chrono::milliseconds limit_;
    // The launch under way: the newer program, the installer file it runs (a descriptor of what was
    // checked, and its path) and the installed file it replaces.
    pid_t child_ = -1;
    int checked_ = -1;
    std::filesystem::path file_;
    ProgramFile target_;

    void forget();
    Launched start_and_wait(const std::vector<std::string>& args);
    Launched await_report(int rfd, pid_t child);
    Launched judged(const std::string& what) const;
    std::string reap(pid_t child);
};

}  // namespace platform::update
