// The stomach's platform pieces against the real thing: the machine's files, the freedesktop trash
// of a private data home, and the icon theme of a GNOME session on a private X server.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QTimer>
#include <cerrno>
#include <cstdlib>
#include <thread>

#include "platform/file_icons.h"
#include "platform/files.h"
#include "platform/trash.h"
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
    EXPECT_EQ(files.copy_new(root / "a", root / "b"), EEXIST);
    EXPECT_EQ(files.write_new(root / "b", "x"), EEXIST);
    EXPECT_EQ(read_bytes(root / "a"), "A");
    EXPECT_EQ(read_bytes(root / "b"), "B");
    EXPECT_EQ(read_bytes(root / "e/keep"), "K");
    EXPECT_EQ(files.rename_noreplace(root / "a", root / "c"), 0);
    EXPECT_EQ(read_bytes(root / "c"), "A");
    EXPECT_EQ(files.probe(root / "a"), ENOENT);
    EXPECT_EQ(files.probe(root / "c"), 0);
    EXPECT_EQ(files.probe(root / "c" / "x"), ENOTDIR);
    EXPECT_EQ(files.copy_new(root / "missing", root / "m"), ENOENT);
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

// The stomach with the machine's files and the desktop's trash: a flush puts every item in
// $XDG_DATA_HOME/Trash with its .trashinfo, and a refusal keeps the item.
TEST_F(RealFiles, FlushPutsItemsInTheDesktopTrashWithTheirTrashInfo) {
    const fs::path xdg = root / "xdg";
    fs::create_directories(xdg);
    ::setenv("XDG_DATA_HOME", xdg.c_str(), 1);
    ::setenv("HOME", (root / "home").c_str(), 1);
    const fs::path data = xdg / "com.example.test";
    StomachStore store([&]() -> shell::Result<fs::path> { return data; }, files, platform::desktop_trash(),
                       [] { return std::chrono::system_clock::time_point(std::chrono::milliseconds(1700000000000)); });
    write_bytes(root / "home/a b.txt", "A");
    write_bytes(root / "home/folder/in", "I");
    auto eaten = store.eat_file({(root / "home/a b.txt").string(), (root / "home/folder").string()});
    ASSERT_TRUE(eaten) << eaten.error();
    auto n = store.stomach_flush();
    ASSERT_TRUE(n) << n.error();
    EXPECT_EQ(*n, 2u);
    EXPECT_TRUE(fs::is_empty(data / "stomach"));
    for (auto [name, inner] : {std::pair{"1700000000000_0_a b.txt", ""}, std::pair{"1700000000000_1_folder", "in"}}) {
        const fs::path kept = *inner ? xdg / "Trash/files" / name / inner : xdg / "Trash/files" / name;
        EXPECT_TRUE(fs::exists(kept)) << kept;
        const std::string info = read_bytes(xdg / "Trash/info" / (std::string(name) + ".trashinfo"));
        EXPECT_EQ(info.rfind("[Trash Info]\n", 0), 0u) << info;
        EXPECT_NE(info.find("\nDeletionDate="), std::string::npos) << info;
        EXPECT_NE(info.find("\nPath=" + (data / "stomach" / name).string() + "\n"), std::string::npos) << info;
    }
    EXPECT_EQ(read_bytes(xdg / "Trash/files/1700000000000_0_a b.txt"), "A");
    auto missing = platform::desktop_trash().move_to_trash(root / "no such file");
    EXPECT_FALSE(missing);
    EXPECT_FALSE(missing.error().empty());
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

    auto text = platform::file_type_icon((root / "plain").string(), false);
    auto image = platform::file_type_icon((root / "picture.txt").string(), false);
    auto gone_doc = platform::file_type_icon((root / "gone.odt").string(), true);
    auto gone_missing = platform::file_type_icon((root / "gone.odt").string(), false);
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
        from_worker.emplace(platform::file_type_icon((root / "gone.odt").string(), true));
        QMetaObject::invokeMethod(&app, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    });
    app.exec();
    worker.join();
    ASSERT_TRUE(from_worker && *from_worker);
    EXPECT_EQ((**from_worker).rgba, gone_doc->rgba);
    fs::remove_all(root);
}

}  // namespace
}  // namespace mewlark
