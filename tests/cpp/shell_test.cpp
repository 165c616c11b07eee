// The shell's own pieces that need no event loop: the page table, content types and run at logon.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "platform/autostart.h"

#include "shell/app.h"
#include "shell/config.h"

// Declared at global scope, outside the anonymous namespace, so the tests below call the one table
// of page files.
const shell::AssetTable& mewlark_assets();

namespace fs = std::filesystem;

namespace {

// Reads the whole file in binary so bytes compare exactly. A file that cannot be opened yields an
// empty string, which the polling loop below relies on.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Walks the ui folder, checks that each file's bytes come back under "/" plus its relative path,
// and checks that the table holds no more entries than there are files.
TEST(AssetTable, EveryPageFileRoundTripsAndNothingElseIsThere) {
    const fs::path ui = fs::path(MEWLARK_SOURCE_DIR) / "ui";
    std::size_t files = 0;
    for (auto& e : fs::recursive_directory_iterator(ui)) {
        if (!e.is_regular_file()) continue;
        ++files;
        // generic_string always uses '/', so ui/art/yarn/atlas.js becomes the key
        // "/art/yarn/atlas.js".
        const std::string key = "/" + fs::relative(e.path(), ui).generic_string();
        auto body = mewlark_assets().read(key);
        ASSERT_TRUE(body.has_value()) << key;
        EXPECT_TRUE(*body == slurp(e.path())) << key << " differs from its file";
    }
    EXPECT_EQ(files, mewlark_assets().size());
    ASSERT_TRUE(mewlark_assets().find("/index.html"));
}

// Lookup does no normalising: case, a missing leading slash, a trailing space, "..", the root and
// the empty key all miss.
TEST(AssetTable, LookupIsExactAndCaseSensitive) {
    const auto& t = mewlark_assets();
    for (const char* miss : {"/Index.html", "index.html", "/index.html ", "/index.htm", "/", "",
                             "/../index.html", "/nope.png"})
        EXPECT_FALSE(t.read(miss).has_value()) << miss;
}

// The type follows the extension, and an unknown one such as .bin gives application/octet-stream.
TEST(AssetTable, ContentTypes) {
    const std::pair<const char*, const char*> cases[] = {
        {"/index.html", "text/html"},       {"/art/yarn/atlas.js", "text/javascript"},
        {"/sprites/a.png", "image/png"},    {"/sounds/meow.m4a", "audio/mp4"},
        {"/sounds/x.mp3", "audio/mpeg"},    {"/data.bin", "application/octet-stream"},
    };
    for (auto [path, type] : cases) EXPECT_EQ(shell::AssetTable::content_type(path), type) << path;
}

// find still reports the entry, but read gives nothing for stored bytes it cannot turn into a
// body.
TEST(AssetTable, BrokenEntryReadsAsMissing) {
    static const unsigned char junk[] = {1, 2, 3, 4, 5};
    static const shell::AssetEntry entries[] = {{"/a.html", junk, sizeof junk}};
    shell::AssetTable t(entries, 1);
    EXPECT_TRUE(t.find("/a.html"));
    EXPECT_FALSE(t.read("/a.html").has_value());
}

TEST(Autostart, EntryIsARealFileNamingTheExecutable) {
    // The process id in the name keeps parallel runs apart, and remove_all clears leftovers so the
    // entry starts absent.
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
    // The path is quoted because it contains a space.
    EXPECT_NE(text.find("Exec=\"/opt/with space/mewlark\"\n"), std::string::npos);
    // Enabling a second time must still succeed.
    ASSERT_TRUE(shell::autostart::enable("Mewlark", exe).ok());  // again: still one entry
    ASSERT_TRUE(shell::autostart::disable("Mewlark").ok());
    EXPECT_FALSE(fs::exists(entry));
    // Disabling when no entry exists counts as success.
    EXPECT_TRUE(shell::autostart::disable("Mewlark").ok());  // already off
    fs::remove_all(dir);
    ::unsetenv("XDG_CONFIG_HOME");
}

// Each path is escaped twice: /a\b becomes /a\\b under Exec quoting, then /a\\\\b under string
// escaping. $ becomes \$ and then \\$, and a tab becomes the two characters \t.
TEST(Autostart, ExecValueUndoesBothDesktopEntryLayers) {
    // String escapes first (\\ \n \t \r), then Exec quoting (\" \` \$ \\ inside quotes), %% for %.
    const std::pair<const char*, const char*> cases[] = {
        {"/usr/bin/mewlark", R"("/usr/bin/mewlark")"},
        {"/opt/with space/m", R"("/opt/with space/m")"},
        {"/a\\b", R"("/a\\\\b")"},
        {"/a$HOME", R"("/a\\$HOME")"},
        {"/a\"q\"", R"("/a\\"q\\"")"},
        {"/a`x`", R"("/a\\`x\\`")"},
        {"/a%u", R"("/a%%u")"},
        {"/a\tb", R"("/a\tb")"},
    };
    for (auto [path, exec] : cases) EXPECT_EQ(platform::autostart::exec_value(path), exec) << path;
}

// A real reader of desktop entries starts the program the entry names, whatever its path holds.
TEST(Autostart, EntryStartsTheProgramThroughARealLauncher) {
    // The test is skipped rather than failed where the gio launcher is absent.
    if (std::system("command -v gio >/dev/null 2>&1") != 0) GTEST_SKIP() << "gio is not installed";
    const fs::path root = fs::temp_directory_path() / ("mewlark-launch-" + std::to_string(::getpid()));
    fs::remove_all(root);
    // The directory name carries a backslash, $HOME, double quotes and backticks, so every escape
    // layer is exercised on a real path.
    const fs::path dir = root / "we\\ird $HOME \"q\" `tick` dir";
    fs::create_directories(dir);
    const fs::path exe = dir / "mewlark";
    const fs::path marker = root / "started";
    {
        std::ofstream f(exe);
        // The script writes its own $0 with no trailing newline, so the marker holds exactly the
        // path it was started by.
        f << "#!/bin/sh\nprintf '%s' \"$0\" > '" << marker.string() << "'\n";
    }
    // Gives the owner read, write and execute permission so the launcher can run the script.
    fs::permissions(exe, fs::perms::owner_all);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ASSERT_TRUE(shell::autostart::enable("Mewlark", exe.string()).ok());
    const std::string cmd = "DBUS_SESSION_BUS_ADDRESS=disabled: gio launch '" +
                            shell::autostart::entry_path("Mewlark").string() + "' 2>&1";
    // On failure, the entry's text is printed.
    EXPECT_EQ(std::system(cmd.c_str()), 0) << slurp(shell::autostart::entry_path("Mewlark"));
    // The launcher can return before the script runs, so the test polls up to 200 × 25 ms = 5 s
    // for the marker to appear. It then polls again for its content, because the file exists
    // before printf writes to it.
    for (int i = 0; i < 200 && !fs::exists(marker); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    for (int i = 0; i < 200 && slurp(marker).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    // An exact match shows the launcher undid every escape and started the program at its true
    // path.
    EXPECT_EQ(slurp(marker), exe.string());
    ::unsetenv("XDG_CONFIG_HOME");
    fs::remove_all(root);
}

}  // namespace
