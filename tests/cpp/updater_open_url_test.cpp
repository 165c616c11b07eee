#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/fake/opener.h"
#include "platform/process.h"
#include "updater/update_texts.h"
#include "updater/updater.h"

namespace mewlark {
namespace {

// Addresses a command interpreter would split or run; each must reach the opener as one argument.
const std::string kAwkward[] = {
    "https://example.test/download.html?a=1&b=2",
    "https://example.test/\"quoted\" 'single' $(touch /tmp/x) `id` ; | > <",
    "http://example.test/%20space here&&calc.exe",
};

TEST(OpenUrl, OnlyHttpAndHttpsReachTheOpenerAsOneArgument) {
    // `kBadLink` is the single error text for every refused address, compared exactly below.
    const std::string bad(updater::kBadLink);
    const struct {
        std::string url;
        bool opened;
    } rows[] = {
        {kAwkward[0], true},
        {kAwkward[1], true},
        {kAwkward[2], true},
        {"https://", true},  // the prefix is all that is tested
        {" https://example.test/", false},
        {"HTTPS://example.test/", false},
        {"example.test/download.html", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.url);
        // A fresh fake for each row, so `opened()` holds only this row's call.
        platform::fake::Opener opener;
        auto r = updater::open_url(opener, row.url);
        if (row.opened) {
            ASSERT_TRUE(r) << r.error();
            ASSERT_EQ(opener.opened().size(), 1u);
            // Each entry of `opened()` is one call's argument list; a single element equal to the
            // URL shows that `&`, `;` and spaces did not split it.
            EXPECT_EQ(opener.opened()[0], std::vector<std::string>{row.url});
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), bad);
            EXPECT_TRUE(opener.opened().empty());
        }
    }
    // An accepted address with an opener that fails: the opener's own text comes back, not
    // `kBadLink`.
    platform::fake::Opener failing;
    failing.fail_with("xdg-open: No such file or directory");
    auto r = updater::open_url(failing, kAwkward[0]);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "xdg-open: No such file or directory");
}

// The system opener, with a recording script in place of xdg-open.
TEST(SystemOpener, HandsTheAddressOverAsExactlyOneArgument) {
    // `mkdtemp` fills in the `XXXXXX` in place, so `pattern` then names the created folder.
    char pattern[] = "/tmp/mewlark-opener-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::filesystem::path dir = pattern;
    const auto script = dir / "opener";
    {
        std::ofstream s(script);
        // The script writes `$#`, then each argument ended by a NUL, into a `.tmp` file and
        // renames it to `.done` only when finished, so a half-written record is never read.
        s << "#!/bin/sh\nout=\"$(dirname \"$0\")/argv.$$\"\nprintf '%s\\n' \"$#\" > \"$out.tmp\"\n"
             "for a in \"$@\"; do printf '%s\\0' \"$a\" >> \"$out.tmp\"; done\nmv \"$out.tmp\" \"$out.done\"\n";
    }
    // Without execute permission the opener could not start the script.
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    auto opener = platform::make_opener(script.string());
    std::vector<std::string> urls(std::begin(kAwkward), std::end(kAwkward));
    // Built with the real temporary path: had a shell run this address, `$(touch …)` or `&touch`
    // would create `pwned`, which is checked after the loop.
    urls.push_back("https://example.test/$(touch " + (dir / "pwned").string() + ")&touch " +
                   (dir / "pwned").string());
    for (const std::string& url : urls) {
        SCOPED_TRACE(url);
        // Records left from the previous address are removed so the wait below finds only this
        // call's.
        for (auto& e : std::filesystem::directory_iterator(dir))
            if (e.path().extension() == ".done") std::filesystem::remove(e.path());
        ASSERT_TRUE(opener->open_url(url));
        std::filesystem::path done;
        // 500 tries at 10 ms allow about 5 seconds.
        for (int i = 0; i < 500 && done.empty(); ++i) {  // the opener runs detached: wait for its record
            for (auto& e : std::filesystem::directory_iterator(dir))
                if (e.path().extension() == ".done") done = e.path();
            if (done.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_FALSE(done.empty());
        std::ifstream in(done, std::ios::binary);
        std::string record((std::istreambuf_iterator<char>(in)), {});
        // The leading `1\n` is the argument count, so exactly one argument arrived, byte for byte.
        EXPECT_EQ(record, "1\n" + url + std::string(1, '\0'));
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "pwned"));
    // A program that does not exist: `open_url` itself reports the failure, with the system's
    // message in its text.
    auto missing = platform::make_opener((dir / "no-such-opener").string());
    auto r = missing->open_url(kAwkward[0]);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("No such file or directory"), std::string::npos) << r.error();
    std::filesystem::remove_all(dir);
}

// The browser gets the user's environment as the program got it at start, not what the program set
// for itself afterwards (its display platform and the like), as the newer program does.
TEST(SystemOpener, StartsTheBrowserFromTheEnvironmentAsItWasAtStart) {
    char pattern[] = "/tmp/mewlark-opener-env-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::filesystem::path dir = pattern;
    const auto script = dir / "opener";
    // `${VAR-unset}` prints `unset` only when the variable is absent, so the record tells a
    // missing variable from a set one.
    std::ofstream(script) << "#!/bin/sh\nprintf '%s|%s' \"${MEWLARK_SET_LATER-unset}\" \"${MEWLARK_GIVEN-unset}\" > \"$(dirname \"$0\")/env.tmp\"\n"
                             "mv \"$(dirname \"$0\")/env.tmp\" \"$(dirname \"$0\")/env.done\"\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    ::setenv("MEWLARK_GIVEN", "by the user", 1);
    // The snapshot is taken here, with `MEWLARK_GIVEN` set and `MEWLARK_SET_LATER` absent; the two
    // changes after it must not reach the script, hence `unset|by the user`.
    platform::keep_start_environment();
    ::setenv("MEWLARK_SET_LATER", "by the program", 1);
    ::unsetenv("MEWLARK_GIVEN");
    auto r = platform::make_opener(script.string())->open_url("https://example.test/");
    ::unsetenv("MEWLARK_SET_LATER");
    ASSERT_TRUE(r) << r.error();
    // Up to 1000 tries at 10 ms, about 10 seconds.
    for (int i = 0; i < 1000 && !std::filesystem::exists(dir / "env.done"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(dir / "env.done");
    std::string got((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(got, "unset|by the user");
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace mewlark
