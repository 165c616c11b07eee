// The order of release versions: an update only goes forward.
#include <gtest/gtest.h>

#include "updater/version.h"

namespace mewlark {
namespace {

TEST(UpdateVersion, OrdersNumbersThenPreReleases) {
    // Each row: a comes before b.
    const std::pair<const char*, const char*> ascending[] = {
        {"0.13.1", "0.14.0"},
        {"0.9.10", "0.13.1"},             // numbers, not text
        {"0.13.1", "0.13.10"},
        {"0.13.1", "0.13.1.1"},           // a longer version with more than zeros
        {"0.13", "0.13.1"},
        {"1.2.3", "12345678901234567890.0"},  // past 64 bits
        {"0.14.0-rc.1", "0.14.0"},        // a pre-release before its release
        {"0.13.1", "0.14.0-rc.1"},        // but after the release before
        {"1.2.0-alpha", "1.2.0-beta"},
        {"1.2.0-rc", "1.2.0-rc.1"},       // a prefix first
        {"1.2.0-rc.2", "1.2.0-rc.10"},    // numeric fields numerically
        {"1.2.0-rc.10", "1.2.0-rc.x"},    // numbers before words
        {"1.2.0beta", "1.2.0"},           // a cleaned "1.2.0 (beta)"
    };
    for (const auto& [a, b] : ascending) {
        SCOPED_TRACE(std::string(a) + " < " + b);
        EXPECT_LT(updater::compare_versions(a, b).value_or(0), 0);
        EXPECT_GT(updater::compare_versions(b, a).value_or(0), 0);
        EXPECT_TRUE(updater::is_newer(b, a));
        EXPECT_FALSE(updater::is_newer(a, b));
    }
    const std::pair<const char*, const char*> equal[] = {
        {"0.13.1", "0.13.1"}, {"1.2", "1.2.0.0"}, {"01.002.0", "1.2.0"}, {"1.2.0beta", "1.2.0-beta"}};
    for (const auto& [a, b] : equal) {
        SCOPED_TRACE(std::string(a) + " = " + b);
        EXPECT_EQ(updater::compare_versions(a, b), 0);
        EXPECT_FALSE(updater::is_newer(a, b));
    }
}

TEST(UpdateVersion, AnythingElseIsNoVersionAndNeverNewer) {
    for (const char* v : {"", "v1.2.0", "latest", "1..2", "1.2.", ".1.2", "1.2.0-", "1.2.0-rc..1", "1.2.0-rc.",
                          "1.2.0+build", "1.2.0 beta", "-1.2"}) {
        SCOPED_TRACE(v);
        EXPECT_FALSE(updater::is_version(v));
        EXPECT_FALSE(updater::compare_versions(v, "0.13.1"));
        EXPECT_FALSE(updater::is_newer(v, "0.13.1"));
        EXPECT_FALSE(updater::is_newer("99.0.0", v)) << "without a known running version nothing is newer";
    }
    EXPECT_TRUE(updater::is_version("0.14.0-rc-1.2"));
}

}  // namespace
}  // namespace mewlark
