#include <gtest/gtest.h>
#include <stdlib.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/installer.h"

namespace platform {
namespace {

class AppImageLaunch : public ::testing::Test {
protected:
    std::filesystem::path dir;
    void SetUp() override {
        char pattern[] = "/tmp/mewlark-installer-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string wait_for(const std::filesystem::path& p) {
        for (int i = 0; i < 500 && !std::filesystem::exists(p); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::ifstream in(p, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }
};

TEST_F(AppImageLaunch, FormatAndDetachedStartWithTheSwitches) {
    auto installer = make_installer();
    EXPECT_EQ(installer->magic(), std::string_view("\x7f" "ELF", 4));
    EXPECT_EQ(installer->name_suffix(), "_x86_64.AppImage");

    // A stand-in installer: records its arguments, its session and its parent.
    const auto file = dir / "Mewlark_0.14.0_x86_64.AppImage";
    {
        std::ofstream s(file);
        s << "#!/bin/sh\nd=$(dirname \"$0\")\n{ printf '%s\\n' \"$0\" \"$@\"; ps -o sid= -p $$; "
             "if [ -e /proc/$$/fd/7 ]; then echo inherited; else echo closed; fi; } > \"$d/record.tmp\"\nmv \"$d/record.tmp\" \"$d/record\"\n";
    }
    ::chmod(file.c_str(), 0666);
    // A descriptor of ours without close-on-exec (a socket, say) must not reach the installer.
    int ours = ::open(file.c_str(), O_RDONLY);
    ASSERT_GE(ours, 0);
    ASSERT_EQ(::dup2(ours, 7), 7);
    auto launched = installer->launch(file, {"/P", "/UPDATE", "/R"});
    ::close(7);
    ::close(ours);
    ASSERT_TRUE(launched) << launched.error();
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u) << "executable for the user only";

    const std::string record = wait_for(dir / "record");
    std::istringstream lines(record);
    std::vector<std::string> got;
    for (std::string l; std::getline(lines, l);) got.push_back(l);
    ASSERT_EQ(got.size(), 6u) << record;
    EXPECT_EQ(got[0], file.string());
    EXPECT_EQ(got[1], "/P");
    EXPECT_EQ(got[2], "/UPDATE");
    EXPECT_EQ(got[3], "/R");
    EXPECT_NE(std::stol(got[4]), static_cast<long>(::getsid(0))) << "runs in a session of its own";
    EXPECT_EQ(got[5], "closed");
}

TEST_F(AppImageLaunch, AFileThatCannotStartIsReported) {
    auto installer = make_installer();
    auto r = installer->launch(dir / "missing.AppImage", {"/P", "/UPDATE", "/R"});
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("No such file or directory"), std::string::npos) << r.error();

    const auto not_runnable = dir / "garbage.AppImage";
    std::ofstream(not_runnable) << "\x7f" "ELF but not really";
    r = installer->launch(not_runnable, {"/P", "/UPDATE", "/R"});
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("Exec format error"), std::string::npos) << r.error();
}

}  // namespace
}  // namespace platform
