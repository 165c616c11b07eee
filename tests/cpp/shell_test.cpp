// The shell's own pieces that need no event loop: the page table, content types and run at logon.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "shell/app.h"
#include "shell/config.h"

const shell::AssetTable& mewlark_assets();

namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST(AssetTable, EveryPageFileRoundTripsAndNothingElseIsThere) {
    const fs::path ui = fs::path(MEWLARK_SOURCE_DIR) / "ui";
    std::size_t files = 0;
    for (auto& e : fs::recursive_directory_iterator(ui)) {
        if (!e.is_regular_file()) continue;
        ++files;
        const std::string key = "/" + fs::relative(e.path(), ui).generic_string();
        auto body = mewlark_assets().read(key);
        ASSERT_TRUE(body.has_value()) << key;
        EXPECT_TRUE(*body == slurp(e.path())) << key << " differs from its file";
    }
    EXPECT_EQ(files, mewlark_assets().size());
    ASSERT_TRUE(mewlark_assets().find("/index.html"));
}

TEST(AssetTable, LookupIsExactAndCaseSensitive) {
    const auto& t = mewlark_assets();
    for (const char* miss : {"/Index.html", "index.html", "/index.html ", "/index.htm", "/", "",
                             "/../index.html", "/nope.png"})
        EXPECT_FALSE(t.read(miss).has_value()) << miss;
}

TEST(AssetTable, ContentTypes) {
    const std::pair<const char*, const char*> cases[] = {
        {"/index.html", "text/html"},       {"/art/yarn/atlas.js", "text/javascript"},
        {"/sprites/a.png", "image/png"},    {"/sounds/meow.m4a", "audio/mp4"},
        {"/sounds/x.mp3", "audio/mpeg"},    {"/data.bin", "application/octet-stream"},
    };
    for (auto [path, type] : cases) EXPECT_EQ(shell::AssetTable::content_type(path), type) << path;
}

TEST(AssetTable, BrokenEntryReadsAsMissing) {
    static const unsigned char junk[] = {1, 2, 3, 4, 5};
    static const shell::AssetEntry entries[] = {{"/a.html", junk, sizeof junk}};
    shell::AssetTable t(entries, 1);
    EXPECT_TRUE(t.find("/a.html"));
    EXPECT_FALSE(t.read("/a.html").has_value());
}

TEST(Autostart, EntryIsARealFileNamingTheExecutable) {
    const fs::path dir = fs::temp_directory_path() / ("mewlark-autostart-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    const std::string exe = "/opt/with space/mewlark";

    ASSERT_TRUE(shell::autostart::is_enabled("Mewlark").ok());
    EXPECT_FALSE(*shell::autostart::is_enabled("Mewlark"));
    ASSERT_TRUE(shell::autostart::enable("Mewlark", exe).ok());
    EXPECT_TRUE(*shell::autostart::is_enabled("Mewlark"));
    const fs::path entry = dir / "autostart" / "Mewlark.desktop";
    EXPECT_EQ(shell::autostart::entry_path("Mewlark"), entry);
    const std::string text = slurp(entry);
    EXPECT_NE(text.find("Name=Mewlark\n"), std::string::npos);
    EXPECT_NE(text.find("Exec=\"/opt/with space/mewlark\"\n"), std::string::npos);
    ASSERT_TRUE(shell::autostart::enable("Mewlark", exe).ok());  // again: still one entry
    ASSERT_TRUE(shell::autostart::disable("Mewlark").ok());
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_TRUE(shell::autostart::disable("Mewlark").ok());  // already off
    fs::remove_all(dir);
    ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
