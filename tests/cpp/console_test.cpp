/*
 * Tests the console line helpers: that lines written from many threads come out whole, which
 * prefix and stream each helper uses, and that writing to a closed pipe after init_console leaves
 * the process running and the next line intact.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/log.h"

namespace mewlark {
namespace {

TEST(Console, LinesFromManyThreadsNeverMix) {
    // Eight threads each write 200 lines, so 1600 are expected. Thread t writes 3000 + t*100
    // copies of letter 'a'+t; thread 2, for instance, writes 3200 'c's.
    constexpr int kThreads = 8, kLines = 200;
    testing::internal::CaptureStdout();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            const std::string body(3000 + t * 100, static_cast<char>('a' + t));
            for (int i = 0; i < kLines; ++i) host_out(body);
        });
    for (auto& th : threads) th.join();
    std::istringstream out(testing::internal::GetCapturedStdout());
    std::string line;
    int count = 0;
    while (std::getline(out, line)) {
        ++count;
        // rfind with position 0 is a starts-with test. Only the first 40 characters are printed,
        // so a failure does not dump a whole 3000-character line.
        ASSERT_EQ(line.rfind("[mewlark] ", 0), 0u) << line.substr(0, 40);
        const std::string body = line.substr(10);
        ASSERT_FALSE(body.empty());
        // The first letter names the writing thread, so the length and letters of the body must
        // match that thread exactly. A line mixed from two threads fails here.
        const int t = body[0] - 'a';
        ASSERT_EQ(body, std::string(3000 + t * 100, body[0]));
    }
    EXPECT_EQ(count, kThreads * kLines);
}

TEST(Console, PrefixesAndStreams) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    host_out("a");
    asr_out("b");
    out_line("plain");
    host_err("c");
    asr_err("d\ne");
    // out_line adds no prefix. asr_err writes "d\ne" with one prefix and no extra prefix after the
    // embedded newline.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[mewlark] a\n[mewlark:asr] b\nplain\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[mewlark] c\n[mewlark:asr] d\ne\n");
}

TEST(Console, ClosedOutputDropsTheLineAndWeGoOn) {
    // This must run before the write into the closed pipe: the test can only go on if that write
    // does not end the process.
    init_console();
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);  // nobody reads: a write would raise SIGPIPE
    // A copy of the real stdout is kept, so it can be put back with dup2 after pointing descriptor
    // 1 at the pipe.
    int saved = ::dup(STDOUT_FILENO);
    ::dup2(fds[1], STDOUT_FILENO);
    host_out("into the void");
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    ::close(fds[1]);
    // The process lives on and the stream is free for the next line.
    testing::internal::CaptureStdout();
    host_out("after");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[mewlark] after\n");
}

}  // namespace
}  // namespace mewlark
