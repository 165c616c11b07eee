// Where installers are downloaded to, and what is left of them at the next start.
#include "platform/download.h"
#include "platform/paths.h"
#include "updater/update_texts.h"
#include "updater/updater.h"

namespace mewlark::updater {

std::filesystem::path cache_dir() {
    const auto base = platform::cache_dir();
    return base.empty() ? base : base / kCacheFolder;
}

void remove_leftover_downloads(const std::filesystem::path& cache) {
    if (cache.empty()) return;
    std::error_code ec;
    const auto dir = cache / kInstallerFolder;
    if (!std::filesystem::is_directory(dir, ec)) return;
    // Only this folder of our own is emptied; one that is a link or another user's stays as it is.
    auto folder = platform::DownloadFolder::open(dir, platform::DownloadFolder::Owner::UserOnly);
    if (folder) folder->remove_if([](std::string_view) { return true; });
}

}  // namespace mewlark::updater
