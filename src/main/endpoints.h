#pragma once
// Where the program's downloads (speech model, installers) come from: one build-time address,
// overridable through MEWLARK_DOWNLOAD_URL so the end-to-end tests can point at a local server.
#include <cstdlib>
#include <string>

#ifndef MEWLARK_DOWNLOAD_BASE
#define MEWLARK_DOWNLOAD_BASE "https://download.mewlark.app"
#endif

namespace mewlark {

inline std::string download_base() {
    const char* env = std::getenv("MEWLARK_DOWNLOAD_URL");
    if (env && *env) return env;
    return MEWLARK_DOWNLOAD_BASE;
}

}  // namespace mewlark
