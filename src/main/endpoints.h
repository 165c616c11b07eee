#pragma once
// The maker's servers. Each base is an https address without a trailing "/", fixed when the program
// is built (MEWLARK_UPDATE_BASE, MEWLARK_DOWNLOAD_BASE) and replaced at run time by the environment
// variables MEWLARK_UPDATE_URL and MEWLARK_DOWNLOAD_URL when they are set and not empty.
#include <string>

namespace mewlark {

// The update-check service.
std::string update_base();
// The download server for the speech model and the installers.
std::string download_base();

}  // namespace mewlark
