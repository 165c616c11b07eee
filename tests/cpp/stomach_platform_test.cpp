// The stomach's platform pieces against the real thing: the machine's files, the freedesktop trash
// of a private data home, and the icon theme of a GNOME session on a private X server.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QIcon>
#include <QStyle>
#include <QTimer>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <thread>

#include "base/utf8.h"
#include "platform/file_icons.h"
#include "platform/files.h"
#include "platform/trash.h"
#include "scoped_env.h"
#include "stomach_as_user.h"
#include "stomach_fixture.h"
#include "x11_test_window.h"

namespace mewlark {
namespace {

namespace fs = std::filesystem;
using test::drop_file_override;
using test::in_child;
using test::read_bytes;
using test::write_bytes;

class RealFiles : public ::testing::Test {
protected:
    fs::path root = test::make_temp_dir();
    platform::Files& files = platform::real_files();
    ~RealFiles() override { fs::remove_all(root); }
};

TEST_F(RealFiles, NothingIsEverReplaced) {
    write_bytes(root / "a", "A");
    write_bytes(root / "b", "B");
    fs::create_directories(root / "d");
    write_bytes(root / "e/keep", "K");
    EXPECT_EQ(files.rename_noreplace(root / "a", root / "b"), EEXIST);
    EXPECT_EQ(files.rename_noreplace(root / "d", root / "e"), EEXIST);
    std::unique_ptr<platform::HeldFile> held;
    EXPECT_EQ(files.copy_new(root / "a", root / "b", held), EEXIST);
    EXPECT_EQ(files.write_new(root / "b", "x"), EEXIST);
    EXPECT_EQ(read_bytes(root / "a"), "A");
    EXPECT_EQ(read_bytes(root / "b"), "B");
    EXPECT_EQ(read_bytes(root / "e/keep"), "K");
    EXPECT_EQ(files.rename_noreplace(root / "a", root / "c"), 0);
    EXPECT_EQ(read_bytes(root / "c"), "A");
    EXPECT_EQ(files.probe(root / "a"), ENOENT);
    EXPECT_EQ(files.probe(root / "c"), 0);
    EXPECT_EQ(files.probe(root / "c" / "x"), ENOTDIR);
    EXPECT_EQ(files.copy_new(root / "missing", root / "m", held), ENOENT);
    EXPECT_FALSE(held);
    EXPECT_EQ(files.probe(root / "m"), ENOENT);
    std::vector<std::string> names;
    EXPECT_EQ(files.list(root / "nothing", names), ENOENT);
    EXPECT_EQ(files.list(root, names), 0);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"b", "c", "d", "e"}));
}

TEST_F(RealFiles, RenamesAcrossFilesystemsAreRefusedAsSuch) {
    fs::path shm = test::make_temp_dir("/dev/shm");
    if (shm.empty()) GTEST_SKIP() << "no /dev/shm";
    write_bytes(root / "a", "A");
    const int e = files.rename_noreplace(root / "a", shm / "a");
    fs::remove_all(shm);
    EXPECT_EQ(e, EXDEV);
    EXPECT_EQ(read_bytes(root / "a"), "A");
}

std::string percent_decoded(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
            out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// The origin a .trashinfo file records, as a reader of the trash decodes it.
std::string recorded_origin(const fs::path& info_file) {
    const std::string info = read_bytes(info_file);
    if (info.rfind("[Trash Info]\n", 0) != 0) return "no [Trash Info] group in " + info;
    const std::size_t at = info.find("\nPath=");
    if (at == std::string::npos) return "no Path in " + info;
    const std::size_t from = at + 6, end = info.find('\n', from);
    return percent_decoded(info.substr(from, end == std::string::npos ? std::string::npos : end - from));
}

// What a program prints (its standard output), run through the shell.
std::string output_of(const std::string& command) {
    std::string said;
    if (FILE* out = ::popen(command.c_str(), "r")) {
        char buf[4096];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, out)) > 0;) said.append(buf, n);
        ::pclose(out);
    }
    return said;
}

std::string quoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

class RealTrash : public RealFiles {
protected:
    fs::path xdg = root / "xdg";
    fs::path trash_info = xdg / "Trash/info";
    fs::path trash_files = xdg / "Trash/files";
    fs::path data = xdg / "com.example.test";
    void SetUp() override {
        fs::create_directories(xdg);
        ::setenv("XDG_DATA_HOME", xdg.c_str(), 1);
        ::setenv("HOME", (root / "home").c_str(), 1);
    }
    StomachStore store() {
        return StomachStore([this]() -> base::Result<fs::path> { return data; }, files, platform::desktop_trash(),
                            [] { return std::chrono::system_clock::time_point(std::chrono::milliseconds(1700000000000)); });
    }
    // Eats the paths and flushes, in a child; "" when every item went, else what happened.
    std::string eat_and_flush(const std::vector<std::string>& paths) {
        return in_child([&]() -> std::string {
            auto s = store();
            auto eaten = s.eat_file(paths);
            if (!eaten || eaten->stayed) return "eat: " + (eaten ? eaten->why : eaten.error());
            auto n = s.stomach_flush();
            if (!n) return "flush: " + n.error();
            return n->flushed == paths.size() ? "" : "answered " + shell::json_text(flush_json(*n));
        });
    }
};

// A flush puts every item in $XDG_DATA_HOME/Trash under its own name with a .trashinfo that gives
// the place it was eaten from, whatever the name holds; a trashed folder's size is in the cache.
TEST_F(RealTrash, FlushPutsItemsInTheDesktopTrashWithTheirOrigins) {
    const std::string names[] = {"a b.txt", "folder", "new\nline", "a%41", "100%", "点心.txt", std::string(226, 'm')};
    std::vector<std::string> paths;
    for (const std::string& n : names) {
        write_bytes(n == "folder" ? root / "home" / n / "in" : root / "home" / n, "bytes of " + n);
        paths.push_back((root / "home" / n).string());
    }
    write_bytes(root / "home/folder/deeper/more", std::string(10000, 'x'));
    const std::string du = output_of("du -s -B1 " + quoted((root / "home/folder").string()));
    ASSERT_EQ(eat_and_flush(paths), "");
    const std::string missing = in_child([&]() -> std::string {
        auto r = platform::desktop_trash().move_to_trash(root / "no such file", root / "no such file");
        return r ? "a missing file was trashed" : r.error().empty() ? "an empty error" : "";
    });
    EXPECT_EQ(missing, "");
    EXPECT_TRUE(fs::is_empty(data / "stomach"));
    for (const std::string& n : names) {
        SCOPED_TRACE(n);
        const fs::path kept = trash_files / n;
        EXPECT_EQ(read_bytes(n == "folder" ? kept / "in" : kept), "bytes of " + n);
        EXPECT_EQ(recorded_origin(trash_info / (n + ".trashinfo")), (root / "home" / n).string());
        EXPECT_NE(read_bytes(trash_info / (n + ".trashinfo")).find("\nDeletionDate="), std::string::npos);
    }
    // The size cache: the folder's disk use as du counts it and its record's time.
    struct stat info;
    ASSERT_EQ(::stat((trash_info / "folder.trashinfo").c_str(), &info), 0);
    ASSERT_FALSE(du.empty());
    EXPECT_EQ(read_bytes(xdg / "Trash/directorysizes"),
              du.substr(0, du.find('\t')) + " " + std::to_string(info.st_mtime) + " folder\n");
    // Another reader of the trash (trash-cli) sees the same origins.
    if (test::have_program("trash-list")) {
        const std::string listed = output_of("trash-list 2>/dev/null");
        for (const std::string& n : names)
            EXPECT_NE(listed.find(" " + (root / "home" / n).string() + "\n"), std::string::npos) << n << " in " << listed;
    }
}

// Names of 228 to 234 bytes (76 to 78 Chinese characters) fit in the stomach and leave it; the
// desktop's restore puts them back where they were eaten from. An item without a record keeps its
// stored name in the trash, cut at a character so that its record's name fits.
TEST_F(RealTrash, LongNamesLeaveAndComeBack) {
    const std::string han = "点";  // three bytes
    std::vector<std::string> names;
    for (std::size_t n = 228; n <= 234; ++n) names.push_back(std::string(n, 'n'));
    for (std::size_t chars = 76; chars <= 78; ++chars) {
        std::string name;
        for (std::size_t i = 0; i < chars; ++i) name += han;
        names.push_back(name);
    }
    std::vector<std::string> paths;
    for (const std::string& n : names) {
        write_bytes(root / "home" / n, "bytes of " + n);
        paths.push_back((root / "home" / n).string());
    }
    // In a second meal (a two-digit index would not fit in the stored name): the same long name
    // from another folder, and one whose record is lost.
    const std::string twin = names.back();
    write_bytes(root / "other" / twin, "twin");
    write_bytes(root / "lost" / twin, "lost");
    const std::vector<std::string> second{(root / "other" / twin).string(), (root / "lost" / twin).string()};
    const std::string lost_id = "1700000000000_1_" + twin;

    const std::string said = in_child([&]() -> std::string {
        auto s = store();
        if (auto eaten = s.eat_file(paths); !eaten || eaten->stayed) return "eat: " + (eaten ? eaten->why : eaten.error());
        if (auto eaten = s.eat_file(second); !eaten || eaten->stayed) return "eat: " + (eaten ? eaten->why : eaten.error());
        fs::remove(data / "stomach" / (lost_id + ".meta"));
        auto n = s.stomach_flush();
        if (!n) return "flush: " + n.error();
        return n->flushed == paths.size() + 2 ? "" : "answered " + shell::json_text(flush_json(*n));
    });
    ASSERT_EQ(said, "");
    paths.push_back(second[0]);
    EXPECT_TRUE(fs::is_empty(data / "stomach"));
    std::map<std::string, std::string> kept;  // origin -> bytes
    for (const auto& e : fs::directory_iterator(trash_info)) {
        const std::string info = e.path().filename().string();
        EXPECT_LE(info.size(), 255u);
        EXPECT_TRUE(base::is_utf8(info)) << info;
        const std::string name = info.substr(0, info.size() - std::string(".trashinfo").size());
        kept[recorded_origin(e.path())] = read_bytes(trash_files / name);
    }
    EXPECT_EQ(kept.size(), paths.size() + 1);
    for (std::size_t i = 0; i < paths.size(); ++i)
        EXPECT_EQ(kept[paths[i]], i < names.size() ? "bytes of " + names[i] : "twin") << paths[i];
    EXPECT_EQ(kept[(data / "stomach" / lost_id).string()], "lost");
    // 16 bytes of stamp and 229 of the name: cut back to the 76th character.
    std::string cut = "1700000000000_1_";
    for (int i = 0; i < 76; ++i) cut += han;
    EXPECT_EQ(read_bytes(trash_files / cut), "lost");

    if (!test::have_program("trash-list") || !test::have_program("trash-restore")) return;
    const std::string listed = output_of("trash-list 2>/dev/null");
    for (const std::string& p : paths) EXPECT_NE(listed.find(" " + p + "\n"), std::string::npos) << p;
    // trash-restore picks by the start of the origin; these two are the only ones at theirs.
    for (const std::string& p : {paths[6], second[0]}) {
        output_of("echo 0 | trash-restore " + quoted(p) + " >/dev/null 2>&1");
        EXPECT_EQ(read_bytes(p), p == paths[6] ? "bytes of " + names[6] : "twin") << p;
    }
}

// A Trash that cannot take the records or the items: the flush answers how many stayed and why,
// and every item waits in the stomach with its record.
TEST_F(RealTrash, AReadOnlyTrashKeepsTheItemsAndSaysWhy) {
    for (const char* part : {"info", "files"}) {
        SCOPED_TRACE(part);
        std::vector<std::string> paths;
        for (const char* n : {"a.txt", "b.txt", "c.txt"}) {
            write_bytes(root / "home" / n, n);
            paths.push_back((root / "home" / n).string());
        }
        fs::create_directories(xdg / "Trash/info");
        fs::create_directories(xdg / "Trash/files");
        fs::permissions(xdg / "Trash" / part, fs::perms::owner_read | fs::perms::owner_exec);
        const std::string said = in_child([&]() -> std::string {
            if (!drop_file_override()) return "cannot drop the capabilities";
            auto s = store();
            if (auto eaten = s.eat_file(paths); !eaten || eaten->stayed) return "eat: " + (eaten ? eaten->why : eaten.error());
            auto n = s.stomach_flush();
            if (!n) return "flush: " + n.error();
            return shell::json_text(flush_json(*n));
        });
        fs::permissions(xdg / "Trash" / part, fs::perms::owner_all);
        const auto answer = shell::Json::parse(said, nullptr, false);
        ASSERT_TRUE(answer.is_object()) << said;
        EXPECT_EQ(answer["flushed"], 0);
        EXPECT_EQ(answer["stayed"], 3);
        EXPECT_NE(answer["why"].get<std::string>().find(std::strerror(EACCES)), std::string::npos) << said;
        auto rows = store().stomach_list();
        ASSERT_TRUE(rows);
        std::vector<std::string> origins;
        for (const auto& r : *rows) origins.push_back(r.orig);
        std::sort(origins.begin(), origins.end());
        EXPECT_EQ(origins, paths);
        EXPECT_TRUE(fs::is_empty(trash_info)) << "no record without its item";
        EXPECT_TRUE(fs::is_empty(trash_files));
        fs::remove_all(data);
    }
}

// In a child: a mount namespace of its own with a fresh tmpfs at `dir`; "" or why not.
std::string private_tmpfs(const fs::path& dir) {
    if (::unshare(CLONE_NEWNS) != 0) {
        const std::string uid = std::to_string(::getuid()), gid = std::to_string(::getgid());
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return "no mount namespace";
        write_bytes("/proc/self/setgroups", "deny");
        write_bytes("/proc/self/uid_map", uid + " " + uid + " 1");
        write_bytes("/proc/self/gid_map", gid + " " + gid + " 1");
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return "no mount namespace";
    if (::mount("none", dir.c_str(), "tmpfs", 0, "mode=0755") != 0) return "no mount namespace";
    return "";
}

// A volume of its own: the trash is found at the top of the mount that really holds the item,
// whatever links its path goes through, and a trash folder that is a link, or a shared one without
// its sticky bit, is never used nor written into.
TEST_F(RealTrash, AnotherVolumesTrashIsFoundFromItsMountAndNeverThroughALink) {
    const fs::path vol = root / "vol";
    fs::create_directories(vol);
    const std::string uid = std::to_string(::getuid());
    const fs::path own = vol / (".Trash-" + uid), shared = vol / ".Trash" / uid;
    struct Case {
        const char* what;
        std::function<void()> plant;
        fs::path trash;  // where the item goes; empty: it stays
    };
    const Case cases[] = {
        {"a plain volume", [] {}, own},
        {"a shared .Trash", [&] { fs::create_directory(vol / ".Trash"); ::chmod((vol / ".Trash").c_str(), 01777); }, shared},
        {"a shared .Trash without the sticky bit",
         [&] { fs::create_directory(vol / ".Trash"); ::chmod((vol / ".Trash").c_str(), 0777); }, own},
        {"a link at .Trash/$uid",
         [&] {
             fs::create_directory(vol / ".Trash");
             ::chmod((vol / ".Trash").c_str(), 01777);
             fs::create_directory_symlink(vol / "elsewhere", shared);
         },
         own},
        {"a link at .Trash",
         [&] {
             fs::create_directory(vol / "sticky");
             ::chmod((vol / "sticky").c_str(), 01777);
             fs::create_directory_symlink(vol / "sticky", vol / ".Trash");
         },
         own},
        {"a link at .Trash-$uid", [&] { fs::create_directory_symlink(vol / "elsewhere", own); }, {}},
    };
    const std::string said = in_child([&]() -> std::string {
        if (std::string e = private_tmpfs(vol); !e.empty()) return e;
        std::string wrong;
        for (const Case& c : cases) {
            for (const auto& e : fs::directory_iterator(vol)) fs::remove_all(e.path());
            fs::create_directories(vol / "deep");
            fs::create_directories(vol / "elsewhere");
            fs::remove(root / "link");
            // The item is reached through a link from the data home's filesystem.
            fs::create_directory_symlink(vol / "deep", root / "link");
            write_bytes(root / "link/x.txt", "X");
            c.plant();
            const fs::path origin = vol / "orig/x.txt";
            auto r = platform::desktop_trash().move_to_trash(root / "link/x.txt", origin);
            auto fail = [&](const std::string& how) { wrong += std::string(c.what) + ": " + how + "\n"; };
            if (c.trash.empty()) {
                if (r) fail("trashed");
                if (read_bytes(vol / "deep/x.txt") != "X") fail("the item moved");
            } else {
                if (!r) fail(r.error());
                if (read_bytes(c.trash / "files/x.txt") != "X") fail("not in " + c.trash.string());
                if (recorded_origin(c.trash / "info/x.txt.trashinfo") != "orig/x.txt") fail("another origin");
                if ((fs::status(c.trash).permissions() & fs::perms::all) != fs::perms::owner_all) fail("not 0700");
                if (test::have_program("trash-list") &&
                    output_of("trash-list 2>/dev/null").find(" " + origin.string() + "\n") == std::string::npos)
                    fail("not listed by trash-list");
            }
            if (!fs::is_empty(vol / "elsewhere")) fail("wrote through a link");
            if (fs::exists(vol / "sticky") && !fs::is_empty(vol / "sticky")) fail("wrote through the .Trash link");
            if (fs::exists(vol / "deep" / (".Trash-" + uid))) fail("a trash beside the link's target");
            if (fs::exists(trash_files)) fail("in the data home's trash");
        }
        return wrong;
    });
    if (said == "no mount namespace") GTEST_SKIP() << "no mount namespace here";
    EXPECT_EQ(said, "");
}

// A filesystem mounted at the stomach folder: no trash is ever made in the stomach nor listed from
// it; each file goes to the home Trash (copied across, attributes and all), where the desktop's
// readers see it with its origin, and later flushes have nothing left over.
TEST_F(RealTrash, AStomachOnItsOwnMountFlushesIntoTheHomeTrash) {
    const fs::path stomach = data / "stomach";
    fs::create_directories(stomach);
    write_bytes(root / "home/a.txt", "A");
    write_bytes(root / "home/b.txt", "B");
    const std::vector<std::string> paths{(root / "home/a.txt").string(), (root / "home/b.txt").string()};
    const std::string uid = std::to_string(::getuid());
    const std::string said = in_child([&]() -> std::string {
        if (std::string e = private_tmpfs(stomach); !e.empty()) return e;
        std::string wrong;
        auto s = store();
        auto eaten = s.eat_file(paths);
        if (!eaten || eaten->eaten != 2) return "eat: " + (eaten ? eaten->why : eaten.error());
        const std::string url = "https://example.org/a.txt";
        const fs::path a_item = stomach / "1700000000000_0_a.txt";
        if (::setxattr(a_item.c_str(), "user.xdg.origin.url", url.data(), url.size(), 0) != 0)
            wrong += "tmpfs holds no user attributes here\n";
        // A trash someone made in there before is neither listed nor flushed.
        write_bytes(stomach / (".Trash-" + uid) / "files/old", "old");
        auto rows = s.stomach_list();
        if (!rows || rows->size() != 2) wrong += "listed " + std::to_string(rows ? rows->size() : 0) + " items\n";
        for (int round = 0; round < 2; ++round) {
            auto n = s.stomach_flush();
            if (!n) return "flush: " + n.error();
            const uint64_t want = round == 0 ? 2 : 0;
            if (n->flushed != want || n->stayed != 0)
                wrong += "flush " + std::to_string(round) + " answered " + shell::json_text(flush_json(*n)) + "\n";
        }
        std::vector<std::string> left;
        for (const auto& e : fs::directory_iterator(stomach)) left.push_back(e.path().filename().string());
        if (left != std::vector<std::string>{".Trash-" + uid}) wrong += "the stomach holds more than the old trash\n";
        if (read_bytes(stomach / (".Trash-" + uid) / "files/old") != "old") wrong += "the old trash was touched\n";
        if (fs::exists(stomach / (".Trash-" + uid) / "info")) wrong += "the old trash was used\n";
        for (const char* n : {"a.txt", "b.txt"}) {
            if (read_bytes(trash_files / n) != std::string(1, std::toupper(n[0]))) wrong += std::string(n) + " not in the home trash\n";
            if (recorded_origin(trash_info / (std::string(n) + ".trashinfo")) != (root / "home" / n).string())
                wrong += std::string(n) + " has another origin\n";
        }
        char got[64] = {};
        const ssize_t k = ::getxattr((trash_files / "a.txt").c_str(), "user.xdg.origin.url", got, sizeof got);
        if (k != static_cast<ssize_t>(url.size()) || std::string(got, static_cast<std::size_t>(k)) != url)
            wrong += "the origin address was lost on the way to the trash\n";
        // The desktop's readers of the trash see both at their origins.
        for (const std::string command : {"trash-list", "gio list -a standard::name trash:// ; gio trash --list"}) {
            const std::string program = command.substr(0, command.find(' '));
            if (!test::have_program(program)) continue;
            const std::string listed = output_of(command + " 2>/dev/null");
            if (program == "gio" && listed.empty()) continue;  // no GIO trash backend here
            for (const std::string& p : paths)
                if (listed.find(p) == std::string::npos) wrong += program + " does not list " + p + "\n";
        }
        return wrong;
    });
    if (said == "no mount namespace") GTEST_SKIP() << "no mount namespace here";
    EXPECT_EQ(said, "");
}

// A stomach the user linked to a folder of theirs on a disk whose top they may not write: no trash
// can be made on that disk, so each file goes to the home Trash, copied across, with its origin.
TEST_F(RealTrash, AStomachOnADiskWhoseTopTheUserCannotWriteFlushesIntoTheHomeTrash) {
    const fs::path vol = root / "vol";
    fs::create_directories(vol);
    fs::create_directories(data);
    write_bytes(root / "home/a.txt", "A");
    const std::string a = (root / "home/a.txt").string();
    const std::string uid = std::to_string(::getuid());
    const std::string said = in_child([&]() -> std::string {
        if (std::string e = private_tmpfs(vol); !e.empty()) return e;
        fs::create_directory(vol / "mine");
        fs::permissions(vol / "mine", fs::perms::owner_all);
        fs::create_directory_symlink(vol / "mine", data / "stomach");
        fs::permissions(vol, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                 fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
        if (!drop_file_override()) return "cannot drop the capabilities";
        if (::mkdir((vol / ".Trash-x").c_str(), 0700) == 0 || errno != EACCES) return "the disk's top can be written";
        auto s = store();
        auto eaten = s.eat_file({a});
        if (!eaten || eaten->eaten != 1) return "eat: " + test::stayed_why(eaten);
        auto n = s.stomach_flush();
        if (!n) return "flush: " + n.error();
        std::string wrong;
        if (n->flushed != 1 || n->stayed) wrong += "flush answered " + shell::json_text(flush_json(*n)) + "\n";
        if (!fs::is_empty(vol / "mine")) wrong += "the stomach is not empty\n";
        if (fs::exists(vol / (".Trash-" + uid))) wrong += "a trash on the disk\n";
        if (read_bytes(trash_files / "a.txt") != "A") wrong += "not in the home trash\n";
        if (recorded_origin(trash_info / "a.txt.trashinfo") != a) wrong += "another origin\n";
        return wrong;
    });
    if (said == "no mount namespace") GTEST_SKIP() << "no mount namespace here";
    if (said == "cannot drop the capabilities") GTEST_SKIP() << said;
    EXPECT_EQ(said, "");
}

// Eating makes what it wrote durable without flushing everything else on the disk: with the whole
// filesystem flush forbidden, eating (from this filesystem and from another) still works.
TEST_F(RealFiles, EatingFlushesOnlyWhatItWrote) {
    fs::path shm = test::make_temp_dir("/dev/shm");
    write_bytes(root / "home/a.txt", "A");
    if (!shm.empty()) write_bytes(shm / "b.txt", "B");
    const fs::path data = root / "data";
    const std::string said = in_child([&]() -> std::string {
        struct sock_filter filter[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_syncfs, 2, 0),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_sync, 1, 0),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA)),
        };
        struct sock_fprog prog = {static_cast<unsigned short>(std::size(filter)), filter};
        if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
            ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) != 0)
            return "no seccomp here";
        if (::syncfs(0) == 0) return "syncfs was not forbidden";
        StomachStore s([&]() -> base::Result<fs::path> { return data; }, files, platform::desktop_trash(),
                       [] { return std::chrono::system_clock::now(); });
        std::vector<std::string> paths{(root / "home/a.txt").string()};
        if (!shm.empty()) paths.push_back((shm / "b.txt").string());
        auto eaten = s.eat_file(paths);
        return !eaten ? eaten.error() : eaten->stayed ? eaten->why : "";
    });
    if (!shm.empty()) fs::remove_all(shm);
    if (said == "no seccomp here") GTEST_SKIP() << "system calls cannot be filtered here";
    EXPECT_EQ(said, "");
    EXPECT_FALSE(fs::exists(root / "home/a.txt"));
}

// A GNOME session with the Adwaita theme: real, type-specific icons at the large icon size,
// by content for a file that exists and by extension for one that is gone, from any thread.
TEST(RealFileIcons, TheThemeDrawsEachFileTypesOwnIcon) {
    if (!test::have_program("Xvfb")) GTEST_SKIP() << "no Xvfb";
    if (!fs::exists("/usr/share/icons/Adwaita")) GTEST_SKIP() << "no Adwaita icon theme";
    auto server = test::Xvfb::start();
    ASSERT_TRUE(server);
    ::setenv("DISPLAY", server->display().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::setenv("XDG_CURRENT_DESKTOP", "GNOME", 1);
    fs::path root = test::make_temp_dir();
    write_bytes(root / "plain", "just some words\nand more words\n");
    std::string png("\x89PNG\r\n\x1a\n", 8);
    write_bytes(root / "picture.txt", png + std::string(64, '\0'));  // content says image, name says text
    int argc = 1;
    char name[] = "icons";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);

    auto text = platform::file_type_icon_blocking((root / "plain").string(), false);
    auto image = platform::file_type_icon_blocking((root / "picture.txt").string(), false);
    auto gone_doc = platform::file_type_icon_blocking((root / "gone.odt").string(), true);
    auto gone_missing = platform::file_type_icon_blocking((root / "gone.odt").string(), false);
    for (auto* r : {&text, &image, &gone_doc}) {
        ASSERT_TRUE(*r) << r->error();
        EXPECT_EQ((*r)->width, 32u);
        EXPECT_EQ((*r)->height, 32u);
        EXPECT_EQ((*r)->rgba.size(), 32u * 32u * 4u);
    }
    EXPECT_FALSE(gone_missing);
    EXPECT_NE(text->rgba, image->rgba) << "judged by content, not by the name";
    EXPECT_NE(text->rgba, gone_doc->rgba);
    EXPECT_NE(image->rgba, gone_doc->rgba);

    // From a worker thread the icon is drawn on the GUI thread and the caller waits for it.
    std::optional<base::Result<platform::IconPixels>> from_worker;
    std::thread worker([&] {
        from_worker.emplace(platform::file_type_icon_blocking((root / "gone.odt").string(), true));
        QMetaObject::invokeMethod(&app, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    });
    app.exec();
    worker.join();
    ASSERT_TRUE(from_worker && *from_worker);
    EXPECT_EQ((**from_worker).rgba, gone_doc->rgba);
    fs::remove_all(root);
}

// A desktop without any icon theme: every file still gets a picture, the style's generic file
// icon, and a folder the style's folder icon.
TEST(RealFileIcons, WithoutAThemeTheStyleDrawsAPlainFileOrFolder) {
    test::ScopedEnv platform("QT_QPA_PLATFORM", "offscreen");
    fs::path root = test::make_temp_dir();
    fs::create_directories(root / "no themes");
    write_bytes(root / "plain.txt", "just some words\n");
    fs::create_directories(root / "folder");
    int argc = 1;
    char name[] = "icons";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    const QStringList search = QIcon::themeSearchPaths(), fallback = QIcon::fallbackSearchPaths();
    const QString theme = QIcon::themeName();
    QIcon::setThemeSearchPaths({QString::fromStdString((root / "no themes").string())});
    QIcon::setFallbackSearchPaths({});
    QIcon::setThemeName(QStringLiteral("none"));

    auto file = platform::file_type_icon_blocking((root / "plain.txt").string(), false);
    auto folder = platform::file_type_icon_blocking((root / "folder").string(), false);
    auto gone = platform::file_type_icon_blocking((root / "gone.odt").string(), true);
    QIcon::setThemeSearchPaths(search);
    QIcon::setFallbackSearchPaths(fallback);
    QIcon::setThemeName(theme);
    fs::remove_all(root);
    for (auto* r : {&file, &folder, &gone}) {
        ASSERT_TRUE(*r) << r->error();
        const int size = app.style()->pixelMetric(QStyle::PM_LargeIconSize);
        EXPECT_EQ((*r)->width, static_cast<uint32_t>(size));
        EXPECT_EQ((*r)->height, static_cast<uint32_t>(size));
        bool drawn = false;
        for (std::size_t i = 3; i < (*r)->rgba.size(); i += 4) drawn = drawn || (*r)->rgba[i] != 0;
        EXPECT_TRUE(drawn) << "not an empty picture";
    }
    EXPECT_NE(file->rgba, folder->rgba);
    EXPECT_EQ(file->rgba, gone->rgba) << "the one plain file icon";
}

}  // namespace
}  // namespace mewlark
