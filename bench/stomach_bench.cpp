// How long the stomach's commands hold the event loop: eating 1,000 small files in one call, then
// listing and flushing a stomach of 10,000 items into the desktop trash. Everything happens in a
// private folder with its own data home (so the trash is a private one too).
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/trash.h"
#include "stomach/stomach_store.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::vector<std::string> make_files(const fs::path& dir, int count) {
    fs::create_directories(dir);
    std::vector<std::string> paths;
    for (int i = 0; i < count; ++i) {
        const fs::path p = dir / ("file " + std::to_string(i) + ".txt");
        std::ofstream(p) << "a small file number " << i << "\n";
        paths.push_back(p.string());
    }
    return paths;
}

double us_per_item(Clock::duration d, int items) {
    return std::chrono::duration<double, std::micro>(d).count() / items;
}

}  // namespace

int main(int argc, char** argv) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/mewlark-stomach-bench-XXXXXX";
    if (argc > 1) pattern = std::string(argv[1]) + "/mewlark-stomach-bench-XXXXXX";
    if (!::mkdtemp(pattern.data())) return 1;
    const fs::path root = pattern;
    ::setenv("XDG_DATA_HOME", (root / "xdg").c_str(), 1);
    mewlark::StomachStore store([&]() -> base::Result<fs::path> { return root / "xdg/com.qv.mewlark"; },
                                platform::real_files(), platform::desktop_trash(),
                                [] { return std::chrono::system_clock::now(); });
    std::FILE* out = stdout;
    // The store logs one line per call; keep the figures apart from them.
    std::fflush(stdout);

    auto batch = make_files(root / "drop", 1000);
    auto t0 = Clock::now();
    auto eaten = store.eat_file(batch);
    auto eat_time = Clock::now() - t0;
    if (!eaten || *eaten != 1000) return 2;

    for (int b = 1; b < 10; ++b) {
        auto more = make_files(root / ("drop" + std::to_string(b)), 1000);
        if (!store.eat_file(more)) return 3;
    }
    t0 = Clock::now();
    auto rows = store.stomach_list();
    auto list_time = Clock::now() - t0;
    if (!rows || rows->size() != 10000) return 4;
    t0 = Clock::now();
    auto flushed = store.stomach_flush();
    auto flush_time = Clock::now() - t0;
    if (!flushed || flushed->flushed != 10000) return 5;

    std::fprintf(out, "eat 1000 small files in one call: %.1f ms total, %.1f us per item\n",
                 std::chrono::duration<double, std::milli>(eat_time).count(), us_per_item(eat_time, 1000));
    std::fprintf(out, "list 10000 items: %.1f ms total, %.2f us per item\n",
                 std::chrono::duration<double, std::milli>(list_time).count(), us_per_item(list_time, 10000));
    std::fprintf(out, "flush 10000 items to the trash: %.1f ms total, %.1f us per item\n",
                 std::chrono::duration<double, std::milli>(flush_time).count(), us_per_item(flush_time, 10000));
    fs::remove_all(root);
    return 0;
}
