// How long the stomach's commands hold the event loop: eating 1,000 small files in one call, then
// listing and flushing a stomach of 10,000 items into the desktop trash; then a stomach of 50,000
// items listed through the command bridge while the loop goes on answering page calls, with the
// longest wait any of them saw. Everything happens in a private folder with its own data home (so
// the trash is a private one too).
#include <stdlib.h>

#include <typeindex>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../tests/cpp/command_probe.h"
#include "common/app_state.h"
#include "main/commands.h"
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
    if (!eaten || eaten->eaten != 1000) return 2;

    for (int b = 1; b < 10; ++b) {
        auto more = make_files(root / ("drop" + std::to_string(b)), 1000);
        if (auto m = store.eat_file(more); !m || m->stayed) return 3;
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

    // 50,000 items, listed as the page lists them after every meal, while the loop answers a page
    // call after another: the longest any of them waited (the list's own call included) against
    // the list read right on the loop, as it once was.
    mewlark::AppState state;
    shell::App app = shell::testing::make_app({{std::type_index(typeid(mewlark::AppState)), &state}});
    // The bridge's stomach is the one in the application handle's data folder.
    mewlark::StomachStore bridged([&]() -> base::Result<fs::path> { return app.app_data_dir(); },
                                  platform::real_files(), platform::desktop_trash(),
                                  [] { return std::chrono::system_clock::now(); });
    for (int b = 0; b < 50; ++b) {
        auto more = make_files(root / ("big" + std::to_string(b)), 1000);
        if (auto m = bridged.eat_file(more); !m || m->stayed) return 6;
    }
    t0 = Clock::now();
    auto on_loop = bridged.stomach_list();
    const auto on_loop_time = Clock::now() - t0;
    if (!on_loop || on_loop->size() != 50000) return 8;

    auto listed = std::make_shared<mewlark::test::Probe>();
    Clock::duration longest{};
    long calls = 0;
    t0 = Clock::now();
    {
        shell::Invocation inv("stomach_list", shell::Json::object(), "main", listed);
        mewlark::dispatch_command(app, inv);
    }
    longest = Clock::now() - t0;
    while (!listed->now()) {
        auto ping = std::make_shared<mewlark::test::Probe>();
        const auto asked = Clock::now();
        shell::Invocation inv("set_interactive", shell::Json{{"on", false}}, "main", ping);
        mewlark::dispatch_command(app, inv);
        if (!ping->now()) return 9;
        longest = std::max(longest, Clock::now() - asked);
        ++calls;
    }
    const auto bridged_time = Clock::now() - t0;
    auto answer = listed->wait();
    if (!answer || !answer->ok || shell::Json::parse(answer->json).size() != 50000) return 10;
    std::fprintf(out, "list 50000 items through the bridge: %.1f ms; %ld page calls meanwhile, the longest waited %.3f ms "
                      "(read on the loop instead: %.1f ms)\n",
                 std::chrono::duration<double, std::milli>(bridged_time).count(), calls,
                 std::chrono::duration<double, std::milli>(longest).count(),
                 std::chrono::duration<double, std::milli>(on_loop_time).count());
    fs::remove_all(root);
    return 0;
}
