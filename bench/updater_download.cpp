// Downloads one installer with the updater's own code (real client, real folder, the signature
// checked with the key in MEWLARK_UPDATE_KEY, no launch) and
// prints {"ms":…, "bytes":…, "peak_rss_kib":…, "rss_before_kib":…} on one line.
// Usage: bench_updater_download URL TEMP_DIR   (the URL's origin is taken as the download base)
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "updater/updater.h"

namespace {

// Reads the kB figure from the /proc/self/status line that starts with field. For example, "VmRSS:
// 51234 kB" gives 51234, because stol skips the blanks and stops at the unit; the result is -1
// when no line matches.
long status_kib(const char* field) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
    return -1;
}

// An installer whose replaceability check always passes, whose launch reports Started while
// running nothing, and whose leave always returns an error.
class NoLaunch : public platform::Installer {
public:
    std::string_view magic() const override { return platform::kElfMagic; }
    std::string_view name_suffix() const override { return platform::kLinuxInstallerSuffix; }
    base::Result<platform::ProgramFile, platform::NotReplaceable> check_replaceable() override {
        return platform::ProgramFile{};
    }
    platform::Launched launch(int, const std::filesystem::path&, const platform::ProgramFile&,
                              const std::vector<std::string>&) override {
        return {platform::Launched::End::Started, {}};
    }
    platform::Launched taken_over() override { return {platform::Launched::End::Started, {}}; }
    base::Error leave(const std::string&) override { return base::err("not here"); }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s URL TEMP_DIR\n", argv[0]);
        return 2;
    }
    const std::string url = argv[1];
    const std::string origin = url.substr(0, url.find('/', 8));
    NoLaunch installer;
    uint64_t bytes = 0;
    mewlark::updater::Context cx;
    cx.running_version = "0.13.1";
    cx.endpoints = {origin, origin};
    cx.make_client = platform::http::make_client;
    cx.now = [] { return std::chrono::steady_clock::now(); };
    // Keeps only the latest downloaded count, so bytes ends up holding the figure from the last
    // progress report.
    cx.emit_progress = [&](const shell::Json& p) { bytes = p["downloaded"].get<uint64_t>(); };
    cx.installer = &installer;
    cx.cache_dir = argv[2];
    cx.log_line = [](std::string_view) {};
    cx.started = [] {};
    cx.before_exit = [] {};
    std::atomic<bool> install_running{false};
    cx.install_running = &install_running;
    const char* key = std::getenv("MEWLARK_UPDATE_KEY");
    cx.update_key = key ? key : "";

    // Resident size before the download starts. VmHWM, read at the end, is the process's peak over
    // the whole run, and both figures are printed.
    const long before = status_kib("VmRSS:");
    const auto t0 = std::chrono::steady_clock::now();
    auto r = mewlark::updater::install_update(cx, url, "9.9.9");
    const auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    // A failed update prints its error on stderr and exits with 1; a usage error exits with 2.
    if (!r) {
        std::fprintf(stderr, "install_update: %s\n", r.error().c_str());
        return 1;
    }
    std::printf("{\"ms\":%.1f,\"bytes\":%llu,\"peak_rss_kib\":%ld,\"rss_before_kib\":%ld}\n", ms,
                static_cast<unsigned long long>(bytes), status_kib("VmHWM:"), before);
    return 0;
}
