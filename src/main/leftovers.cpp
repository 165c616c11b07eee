/*
 * Removes installer leftovers from the updater cache, then partial model downloads from the app
 * data directory.
 */
#include "main/leftovers.h"

#include "asr/model_files.h"
#include "platform/paths.h"
#include "updater/updater.h"

namespace mewlark {

void remove_download_leftovers(std::string_view app_identifier) {
    updater::remove_leftover_downloads(updater::cache_dir());
    asr::remove_partial_downloads(platform::app_data_dir(app_identifier));
}

}  // namespace mewlark
