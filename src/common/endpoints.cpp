/*
 * Resolves the maker's server bases and download page from build-time macros, and a set, non-empty
 * environment variable replaces each of them. The update key and the test-only values are read
 * from the environment only in a build whose built-in key is empty. The #error checks stop any
 * build that leaves one of the four macros undefined.
 */
#include "common/endpoints.h"

#include <cstdlib>

#ifndef MEWLARK_UPDATE_BASE
#error "MEWLARK_UPDATE_BASE is set by the build"
#endif
#ifndef MEWLARK_DOWNLOAD_BASE
#error "MEWLARK_DOWNLOAD_BASE is set by the build"
#endif
#ifndef MEWLARK_DOWNLOAD_PAGE
#error "MEWLARK_DOWNLOAD_PAGE is set by the build"
#endif
#ifndef MEWLARK_UPDATE_KEY
#error "MEWLARK_UPDATE_KEY is set by the build (empty for none)"
#endif

namespace mewlark {
namespace {

std::string base_from(const char* env_name, const char* built_in) {
    const char* v = std::getenv(env_name);
    std::string base = v && *v ? v : built_in;
    // Addresses below a base are the base + "/" + path; a written-out trailing "/" is not doubled.
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base;
}

}  // namespace

std::string update_base() { return base_from("MEWLARK_UPDATE_URL", MEWLARK_UPDATE_BASE); }
std::string download_base() { return base_from("MEWLARK_DOWNLOAD_URL", MEWLARK_DOWNLOAD_BASE); }

std::string download_page() {
    const char* v = std::getenv("MEWLARK_DOWNLOAD_PAGE");
    return v && *v ? v : MEWLARK_DOWNLOAD_PAGE;
}

std::string choose_update_key(const char* built_in, const char* from_environment) {
    // A key built in is the maker's: nothing in the environment may put another in its place.
    if (*built_in) return built_in;
    // An unset variable (null) gives the empty key.
    return from_environment ? from_environment : "";
}

std::string test_text(const char* variable) {
    // A build with a built-in key ignores every test variable, and the empty result then reads as
    // unset to test_milliseconds.
    if (*MEWLARK_UPDATE_KEY) return "";
    const char* v = std::getenv(variable);
    return v ? v : "";
}

std::optional<long> test_milliseconds(const char* variable) {
    const std::string v = test_text(variable);
    char* end = nullptr;
    const long n = std::strtol(v.c_str(), &end, 10);
    // strtol skips leading spaces, so " 120" gives 120. Any trailing character fails, so "250ms"
    // stops at 'm' and gives nothing. "0" and "-5" also give nothing.
    if (v.empty() || *end != '\0' || n <= 0) return std::nullopt;
    return n;
}

std::string update_key() { return choose_update_key(MEWLARK_UPDATE_KEY, std::getenv("MEWLARK_UPDATE_KEY")); }

}  // namespace mewlark
