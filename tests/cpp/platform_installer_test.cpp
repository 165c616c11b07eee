#include <gtest/gtest.h>
#include <stdlib.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <thread>

#include "platform/installer.h"

namespace platform {
namespace {

class ProgramLaunch : public ::testing::Test {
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

TEST_F(ProgramLaunch, FormatAndDetachedStartWithTheSwitches) {
    auto installer = make_installer();
    EXPECT_EQ(installer->magic(), std::string_view("\x7f" "ELF", 4));
    EXPECT_EQ(installer->name_suffix(), "_x86_64-linux");

    // A stand-in installer: records its arguments, its session, its descriptors and what it was told.
    const auto file = dir / "Mewlark_0.14.0_x86_64-linux";
    {
        std::ofstream s(file);
        s << "#!/bin/sh\nd=$(dirname \"$0\")\n{ printf '%s\\n' \"$0\" \"$@\"; ps -o sid= -p $$; "
             "if [ -e /proc/$$/fd/7 ]; then echo inherited; else echo closed; fi; "
             "echo \"$MEWLARK_UPDATE_TARGET\"; echo \"$MEWLARK_UPDATE_PID\"; } > \"$d/record.tmp\"\nmv \"$d/record.tmp\" \"$d/record\"\n";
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
    ASSERT_EQ(got.size(), 8u) << record;
    EXPECT_EQ(got[0], file.string());
    EXPECT_EQ(got[1], "/P");
    EXPECT_EQ(got[2], "/UPDATE");
    EXPECT_EQ(got[3], "/R");
    EXPECT_NE(std::stol(got[4]), static_cast<long>(::getsid(0))) << "runs in a session of its own";
    EXPECT_EQ(got[5], "closed");
    // Told which file to replace (this program's own) and which process to wait for.
    EXPECT_EQ(got[6], std::filesystem::read_symlink("/proc/self/exe").string());
    EXPECT_EQ(got[7], std::to_string(::getpid()));
}

// Replacing needs the right to write the running program's folder; a user without it is told before
// anything is downloaded.
TEST_F(ProgramLaunch, ReplacingNeedsTheRightToWriteTheProgramsFolder) {
    auto installer = make_installer();
    EXPECT_TRUE(installer->check_replaceable());
    const auto folder = std::filesystem::read_symlink("/proc/self/exe").parent_path();
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to become a user who cannot write " << folder;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(10);
        auto r = make_installer()->check_replaceable();
        ::_exit(r ? 1 : r.error() == folder.string() + ": Permission denied" ? 0 : 2);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(ProgramLaunch, AFileThatCannotStartIsReported) {
    auto installer = make_installer();
    auto r = installer->launch(dir / "missing", {"/P", "/UPDATE", "/R"});
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("No such file or directory"), std::string::npos) << r.error();

    const auto not_runnable = dir / "garbage";
    std::ofstream(not_runnable) << "\x7f" "ELF but not really";
    r = installer->launch(not_runnable, {"/P", "/UPDATE", "/R"});
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("Exec format error"), std::string::npos) << r.error();
}

}  // namespace
}  // namespace platform
