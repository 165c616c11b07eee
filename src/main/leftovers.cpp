#include "main/leftovers.h"

// Both name ::platform from inside namespaces of ours: included before platform/paths.h declares
// mewlark::platform.
#include "asr/model_files.h"
#include "updater/updater.h"

#include "platform/paths.h"

namespace mewlark {

void remove_download_leftovers(std::string_view app_identifier) {
    updater::remove_leftover_downloads(updater::cache_dir());
    asr::remove_partial_downloads(platform::app_data_dir(app_identifier));
}

}  // namespace mewlark
