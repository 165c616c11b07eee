// The panic log's file sits in the shared temporary folder: what another user plants under its name
// is never written through.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/process.h"

namespace {

namespace fs = std::filesystem;

// Reads the whole file in binary mode, so the test compares the exact bytes that were appended,
// newlines included.
std::string read(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Each test gets a fresh folder made by mkdtemp, and the log name lives inside it, so what one
// test plants there never reaches another test. TearDown removes the folder with everything in it.
class AppendToFile : public ::testing::Test {
protected:
    fs::path tmp;
    fs::path log;
    void SetUp() override {
        char pattern[] = "/tmp/mewlark-append-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        tmp = pattern;
        log = tmp / "mewlark_panic.log";
    }
    void TearDown() override { fs::remove_all(tmp); }
};

TEST_F(AppendToFile, CreatesAFileOfTheUsersOwnAndAppends) {
    ASSERT_TRUE(platform::append_to_file(log, "one\n"));
    ASSERT_TRUE(platform::append_to_file(log, "two\n"));
    EXPECT_EQ(read(log), "one\ntwo\n");
    struct stat st {};
    ASSERT_EQ(::stat(log.c_str(), &st), 0);
    // Only the permission bits are compared: the new file must be readable and writable by its
    // owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Each row puts something else under the log's name first, and the append must then fail. The
// victim must keep "keep", and the dangling link's target must never come into being.
TEST_F(AppendToFile, NeverWritesThroughWhatWasPlantedUnderItsName) {
    const fs::path victim = tmp / "victim";
    std::ofstream(victim) << "keep";
    struct Row {
        const char* name;
        std::function<void()> plant;
    };
    const Row rows[] = {
        {"a link to a file", [&] { fs::create_symlink(victim, log); }},
        {"a link to nowhere", [&] { fs::create_symlink(tmp / "made-by-the-link", log); }},
        {"a second hard link", [&] { fs::create_hard_link(victim, log); }},
        {"a pipe nobody reads", [&] { ASSERT_EQ(::mkfifo(log.c_str(), 0666), 0); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::error_code ec;
        // Clears what the previous row planted. The error_code form lets the first row, where
        // nothing is there yet, go on without an exception.
        fs::remove(log, ec);
        row.plant();
        EXPECT_FALSE(platform::append_to_file(log, "record\n"));
        EXPECT_EQ(read(victim), "keep");
        EXPECT_FALSE(fs::exists(tmp / "made-by-the-link"));
    }

    // The rows above have run by now. Only the case of a file owned by someone else needs root,
    // because chown to uid and gid 65534 is refused to other users.
    if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
    fs::remove(log);
    std::ofstream(log) << "theirs";
    ASSERT_EQ(::chown(log.c_str(), 65534, 65534), 0);
    EXPECT_FALSE(platform::append_to_file(log, "record\n"));
    EXPECT_EQ(read(log), "theirs");
}

}  // namespace
