// The per-user folders: one XDG rule for the data, cache and config homes.
#include <gtest/gtest.h>

#include "platform/autostart.h"
#include "platform/paths.h"
#include "scoped_env.h"

namespace {

using mewlark::test::ScopedEnv;

// An empty or relative XDG value is ignored and the folder below HOME is used instead.
TEST(XdgBaseDir, OnlyAnAbsoluteValueReplacesTheFolderBelowHome) {
    ScopedEnv home("HOME", "/home/cat");
    struct Case {
        const char* value;
        const char* expected;
    };
    for (const Case& c : {Case{"/xdg/data", "/xdg/data"}, Case{"", "/home/cat/.local/share"},
                          Case{"relative/data", "/home/cat/.local/share"}}) {
        ScopedEnv data("XDG_DATA_HOME", c.value);
        ScopedEnv cache("XDG_CACHE_HOME", c.value);
        ScopedEnv config("XDG_CONFIG_HOME", c.value);
        const std::string shown = std::string("value \"") + c.value + "\"";
        EXPECT_EQ(platform::xdg_base_dir("XDG_DATA_HOME", ".local/share"), c.expected) << shown;
        EXPECT_EQ(platform::app_data_dir("com.example.app"), std::filesystem::path(c.expected) / "com.example.app")
            << shown;
        const bool absolute = c.value[0] == '/';
        EXPECT_EQ(platform::cache_dir(), absolute ? "/xdg/data" : "/home/cat/.cache") << shown;
        EXPECT_EQ(platform::autostart::entry_path("Cat"),
                  std::filesystem::path(absolute ? "/xdg/data" : "/home/cat/.config") / "autostart/Cat.desktop")
            << shown;
    }
}

TEST(XdgBaseDir, WithoutAHomeTheProgramsFoldersFallBackToTheTemporaryFolder) {
    ScopedEnv home("HOME", "");
    ScopedEnv data("XDG_DATA_HOME", "");
    ScopedEnv cache("XDG_CACHE_HOME", "");
    ScopedEnv tmp("TMPDIR", "/scratch");
    ScopedEnv run("XDG_RUNTIME_DIR", "");
    EXPECT_EQ(platform::xdg_base_dir("XDG_DATA_HOME", ".local/share"), std::filesystem::path());
    EXPECT_EQ(platform::app_data_dir("com.example.app"), "/scratch/com.example.app");
}

// Downloads land in the cache folder: without a home it is the user's own runtime folder or none,
// never the temporary folder every user shares.
TEST(XdgBaseDir, WithoutAHomeTheCacheIsTheRuntimeFolderOrNone) {
    ScopedEnv home("HOME", "");
    ScopedEnv cache("XDG_CACHE_HOME", "");
    ScopedEnv tmp("TMPDIR", "/scratch");
    for (const auto& [run, expected] : {std::pair{"/run/user/1000", "/run/user/1000"}, {"", ""}, {"relative", ""}}) {
        ScopedEnv r("XDG_RUNTIME_DIR", run);
        EXPECT_EQ(platform::cache_dir(), std::filesystem::path(expected)) << run;
    }
}

}  // namespace
