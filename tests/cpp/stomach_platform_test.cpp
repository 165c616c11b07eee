// The stomach's platform pieces against the real thing: the machine's files, the freedesktop trash
// of a private data home, and the icon theme of a GNOME session on a private X server.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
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
#include <functional>
#include <thread>

#include "platform/file_icons.h"
#include "platform/files.h"
#include "platform/trash.h"
#include "scoped_env.h"
#include "stomach_fixture.h"
#include "x11_test_window.h"

namespace mewlark {
namespace {

namespace fs = std::filesystem;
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

// Runs `body` in a child process (so the trash library reads this test's data home afresh) and
// answers what it reported: "" when all went well, else what went wrong. A child that has not ended
// within `bound` is killed and reported as hanging.
std::string in_child(const std::function<std::string()>& body, std::chrono::seconds bound = std::chrono::seconds(20)) {
    int pipefd[2];
    if (::pipe(pipefd) != 0) return "no pipe";
    const pid_t child = ::fork();
    if (child < 0) return "no fork";
    if (child == 0) {
        ::close(pipefd[0]);
        const std::string said = body();
        std::size_t off = 0;
        while (off < said.size()) {
            const ssize_t n = ::write(pipefd[1], said.data() + off, said.size() - off);
            if (n <= 0) break;
            off += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(pipefd[1]);
    const auto deadline = std::chrono::steady_clock::now() + bound;
    int status = 0;
    pid_t done = 0;
    while ((done = ::waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (done == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        ::close(pipefd[0]);
        return "no answer within " + std::to_string(bound.count()) + " s";
    }
    std::string said;
    char buf[4096];
    for (ssize_t n; (n = ::read(pipefd[0], buf, sizeof buf)) > 0;) said.append(buf, static_cast<std::size_t>(n));
    ::close(pipefd[0]);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the child ended abnormally: " + said;
    return said;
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

// Lets the mode bits of files hold for this process even when it runs as root.
bool drop_file_override() {
    __user_cap_header_struct head{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct caps[2]{};
    if (::syscall(SYS_capget, &head, caps) != 0) return false;
    for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
        caps[cap / 32].effective &= ~(1u << (cap % 32));
        caps[cap / 32].permitted &= ~(1u << (cap % 32));
    }
    return ::syscall(SYS_capset, &head, caps) == 0;
}

class RealTrash : public RealFiles {
protected:
    fs::path xdg = root / "xdg";
    fs::path trash_info = xdg / "Trash/info";
    fs::path data = xdg / "com.example.test";
    void SetUp() override {
        fs::create_directories(xdg);
        ::setenv("XDG_DATA_HOME", xdg.c_str(), 1);
        ::setenv("HOME", (root / "home").c_str(), 1);
    }
    StomachStore store() {
        return StomachStore([this]() -> shell::Result<fs::path> { return data; }, files, platform::desktop_trash(),
                            [] { return std::chrono::system_clock::time_point(std::chrono::milliseconds(1700000000000)); });
    }
};

// A flush puts every item in $XDG_DATA_HOME/Trash with a .trashinfo that gives its origin back,
// whatever the name holds; a refusal keeps the item.
TEST_F(RealTrash, FlushPutsItemsInTheDesktopTrashWithTheirOrigins) {
    // The last: its record's name is only 3 bytes short of the longest a folder can hold.
    const std::string names[] = {"a b.txt", "folder", "new\nline", "a%41", "100%", "点心.txt", std::string(226, 'm')};
    std::vector<std::string> paths;
    for (const std::string& n : names) {
        write_bytes(n == "folder" ? root / "home" / n / "in" : root / "home" / n, "bytes of " + n);
        paths.push_back((root / "home" / n).string());
    }
    const std::string said = in_child([&]() -> std::string {
        auto s = store();
        auto eaten = s.eat_file(paths);
        if (!eaten) return "eat: " + eaten.error();
        auto n = s.stomach_flush();
        if (!n) return "flush: " + n.error();
        if (*n != std::size(names)) return "flushed " + std::to_string(*n);
        auto missing = platform::desktop_trash().move_to_trash(root / "no such file");
        if (missing || missing.error().empty()) return "a missing file was trashed";
        return "";
    });
    ASSERT_EQ(said, "");
    EXPECT_TRUE(fs::is_empty(data / "stomach"));
    for (std::size_t i = 0; i < std::size(names); ++i) {
        SCOPED_TRACE(names[i]);
        const std::string id = "1700000000000_" + std::to_string(i) + "_" + names[i];
        const fs::path kept = xdg / "Trash/files" / id;
        EXPECT_EQ(read_bytes(names[i] == "folder" ? kept / "in" : kept), "bytes of " + names[i]);
        EXPECT_EQ(recorded_origin(trash_info / (id + ".trashinfo")), (data / "stomach" / id).string());
        EXPECT_NE(read_bytes(trash_info / (id + ".trashinfo")).find("\nDeletionDate="), std::string::npos);
    }
    // Another reader of the trash (trash-cli) sees the same origins.
    if (test::have_program("trash-list")) {
        std::string listed;
        if (FILE* out = ::popen("trash-list 2>/dev/null", "r")) {
            char buf[4096];
            for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, out)) > 0;) listed.append(buf, n);
            ::pclose(out);
        }
        for (std::size_t i = 0; i < std::size(names); ++i)
            EXPECT_NE(listed.find((data / "stomach" / ("1700000000000_" + std::to_string(i) + "_" + names[i])).string() + "\n"),
                      std::string::npos)
                << names[i] << " in " << listed;
    }
}

// An item on another filesystem than the data home goes to that filesystem's own .Trash-$uid,
// with its origin recorded relative to the filesystem's top.
TEST_F(RealTrash, ItemsOnAnotherFilesystemGoToItsOwnTrash) {
    const fs::path shm = test::make_temp_dir("/dev/shm");
    const fs::path own = fs::path("/dev/shm") / (".Trash-" + std::to_string(::getuid()));
    struct stat a, b;
    if (shm.empty() || ::stat(shm.c_str(), &a) != 0 || ::stat(root.c_str(), &b) != 0 || a.st_dev == b.st_dev ||
        fs::exists(fs::symlink_status(own)) || fs::exists(fs::symlink_status("/dev/shm/.Trash"))) {
        if (!shm.empty()) fs::remove_all(shm);
        GTEST_SKIP() << "no second filesystem with a trash of its own at /dev/shm";
    }
    write_bytes(shm / "a%41 b", "A");
    const std::string said = in_child([&]() -> std::string {
        auto r = platform::desktop_trash().move_to_trash(shm / "a%41 b");
        return r ? "" : r.error();
    });
    const std::string kept = read_bytes(own / "files/a%41 b");
    const std::string origin = recorded_origin(own / "info/a%41 b.trashinfo");
    const auto mode = fs::status(own).permissions();
    fs::remove_all(own);
    fs::remove_all(shm);
    ASSERT_EQ(said, "");
    EXPECT_EQ(kept, "A");
    EXPECT_EQ(origin, (shm / "a%41 b").lexically_relative("/dev/shm").string());
    EXPECT_EQ(mode & fs::perms::all, fs::perms::owner_all);
    EXPECT_FALSE(fs::exists(xdg / "Trash/files/a%41 b"));
}

// A name too long for its .trashinfo, and a Trash that cannot take records: each is an answer
// in bounded time, and the item stays where it was.
TEST_F(RealTrash, FailuresAreAnswersAndTheItemStays) {
    const std::string long_name(234, 'n');  // its stored name and ".trashinfo" pass 255 bytes
    const fs::path long_path = root / "home" / long_name;
    write_bytes(long_path, "L");
    write_bytes(root / "home/short.txt", "S");
    const std::string said = in_child([&]() -> std::string {
        auto s = store();
        auto eaten = s.eat_file({long_path.string(), (root / "home/short.txt").string()});
        if (!eaten) return "eat: " + eaten.error();
        auto n = s.stomach_flush();
        if (!n) return "flush: " + n.error();
        return *n == 1 ? "" : "flushed " + std::to_string(*n);
    });
    ASSERT_EQ(said, "");
    const std::string long_id = "1700000000000_0_" + long_name;
    EXPECT_EQ(read_bytes(data / "stomach" / long_id), "L");
    EXPECT_EQ(read_bytes(data / "stomach" / (long_id + ".meta")), long_path.string());
    EXPECT_EQ(read_bytes(xdg / "Trash/files/1700000000000_1_short.txt"), "S");
    const fs::path long_item = data / "stomach" / long_id;
    const std::string direct = in_child([&]() -> std::string {
        auto r = platform::desktop_trash().move_to_trash(long_item);
        return r ? "trashed" : r.error().empty() ? "an empty error" : "";
    });
    EXPECT_EQ(direct, "");
    EXPECT_EQ(read_bytes(long_item), "L");

    write_bytes(root / "home/kept.txt", "K");
    fs::permissions(trash_info, fs::perms::owner_read | fs::perms::owner_exec);
    const std::string read_only = in_child([&]() -> std::string {
        if (!drop_file_override()) return "cannot drop the capabilities";
        auto r = platform::desktop_trash().move_to_trash(root / "home/kept.txt");
        return r ? "trashed" : r.error().empty() ? "an empty error" : "";
    });
    fs::permissions(trash_info, fs::perms::owner_all);
    EXPECT_EQ(read_only, "");
    EXPECT_EQ(read_bytes(root / "home/kept.txt"), "K");
    EXPECT_FALSE(fs::exists(xdg / "Trash/files/kept.txt"));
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
        StomachStore s([&]() -> shell::Result<fs::path> { return data; }, files, platform::desktop_trash(),
                       [] { return std::chrono::system_clock::now(); });
        std::vector<std::string> paths{(root / "home/a.txt").string()};
        if (!shm.empty()) paths.push_back((shm / "b.txt").string());
        auto eaten = s.eat_file(paths);
        return eaten ? "" : eaten.error();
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
    std::optional<shell::Result<platform::IconPixels>> from_worker;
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
