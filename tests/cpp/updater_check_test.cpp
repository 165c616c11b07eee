/*
 * Tests that run updater::check_update against the fixture's scripted network. Each case puts a
 * reply at the check address in routes, calls check_update with a fresh context(), and compares
 * the answer's JSON text or error with what is expected. The expected answers show the host
 * writing the running version as current and sorting keys at every level. They also show it
 * turning a present update key to false when the offer is not newer, and turning size and depth
 * bounds into errors. Two fixture-free tests check how the update key and the service bases are
 * chosen.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "common/endpoints.h"
#include "updater/update_texts.h"
#include "updater_fixture.h"

namespace mewlark {
namespace {

using shell::Json;
using test::reply;

class CheckUpdate : public test::UpdaterFixture {};

// Each row sends one body at the check address and expects either the exact JSON text of the
// answer or an error; the running version is always 0.13.1, from context().
TEST_F(CheckUpdate, ReplyTable) {
    struct Row {
        const char* name;
        int status;
        std::string body;
        std::optional<std::string> answer;  // JSON text of the answer; none: an error
    };
    // In the third row the reply's current of 9.9.9 becomes 0.13.1. Inside z, b,a comes back as
    // a,b, and the object in the array goes from y,x to x,y, so the sort reaches objects nested in
    // arrays.
    const Row rows[] = {
        {"no update", 200, R"({"update":false})", R"({"current":"0.13.1","update":false})"},
        {"null is an empty object", 200, "null", R"({"current":"0.13.1"})"},
        {"current is overwritten, keys in byte order at every level", 200,
         R"({"version":"0.14.0","current":"9.9.9","update":true,"z":{"b":1,"a":[{"y":1,"x":2}]}})",
         R"({"current":"0.13.1","update":true,"version":"0.14.0","z":{"a":[{"x":2,"y":1}],"b":1}})"},
        // An update only goes forward: anything not newer than 0.13.1 is no update.
        {"offers the running version", 200, R"({"update":true,"version":"0.13.1"})",
         R"({"current":"0.13.1","update":false,"version":"0.13.1"})"},
        {"offers an older version", 200, R"({"update":true,"version":"0.9.10","url":"x"})",
         R"({"current":"0.13.1","update":false,"url":"x","version":"0.9.10"})"},
        {"offers no version", 200, R"({"update":"yes"})", R"({"current":"0.13.1","update":false})"},
        {"offers a version that is not one", 200, R"({"update":true,"version":"latest"})",
         R"({"current":"0.13.1","update":false,"version":"latest"})"},
        {"a newer pre-release, any truthy update", 200, R"({"update":1,"version":" 0.14.0-rc.1 "})",
         R"({"current":"0.13.1","update":1,"version":" 0.14.0-rc.1 "})"},
        {"a newer version but no update", 200, R"({"update":false,"version":"0.14.0"})",
         R"({"current":"0.13.1","update":false,"version":"0.14.0"})"},
        {"status is not examined", 500, R"({"update":false,"notes":"维护中"})",
         R"({"current":"0.13.1","notes":"维护中","update":false})"},
        {"html error page", 502, "<html><body>Bad Gateway</body></html>", std::nullopt},
        {"array", 200, "[1,2]", std::nullopt},
        {"string", 200, "\"update\"", std::nullopt},
        {"empty body", 200, "", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Assigning the route on each pass replaces the last row's reply, so every row is served
        // at the same address.
        routes[test::kCheckUrl] = reply(row.status, row.body);
        auto r = updater::check_update(context());
        if (row.answer) {
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ(shell::json_text(*r), *row.answer);
        } else {
            // Rows without an answer are bodies that are neither a JSON object nor null; an empty
            // body is not taken as null.
            ASSERT_FALSE(r);
            EXPECT_FALSE(r.error().empty());
            // A reply that arrived is never a network failure.
            EXPECT_FALSE(r.error().starts_with(updater::kNetFailed)) << r.error();
        }
    }
}

// A version put in place of the installed file without a restart starts next time: an offer of it,
// or of an older one, is no offer, and every answer names it; a later version is still offered.
TEST_F(CheckUpdate, AVersionInstalledForTheNextStartIsNotOfferedAgain) {
    // next holds 0.14.0 as installed for the next start, so each answer gains an installed key,
    // and an offer counts only when newer than it: 0.13.5 is no update although it is newer than
    // 0.13.1.
    updater::InstalledNext next;
    next.set("0.14.0");
    const struct {
        const char* name;
        std::string body;
        std::string answer;
    } rows[] = {
        {"that version", R"({"update":true,"version":"0.14.0"})",
         R"({"current":"0.13.1","installed":"0.14.0","update":false,"version":"0.14.0"})"},
        {"an older one, newer than the running", R"({"update":true,"version":"0.13.5"})",
         R"({"current":"0.13.1","installed":"0.14.0","update":false,"version":"0.13.5"})"},
        {"no update", R"({"update":false})", R"({"current":"0.13.1","installed":"0.14.0","update":false})"},
        {"a later one", R"({"update":true,"version":"0.15.0"})",
         R"({"current":"0.13.1","installed":"0.14.0","update":true,"version":"0.15.0"})"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        routes[test::kCheckUrl] = reply(200, row.body);
        auto cx = context();
        cx.installed_next = &next;
        auto r = updater::check_update(cx);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(shell::json_text(*r), row.answer);
    }
    // Only the host names it: a reply's own is dropped, with or without one installed.
    for (const char* installed : {"0.14.0", ""}) {
        SCOPED_TRACE(installed);
        // An empty version makes the host add no installed key, as the second expected text shows.
        next.set(installed);
        routes[test::kCheckUrl] = reply(200, R"({"installed":"9.9.9","update":false})");
        auto cx = context();
        cx.installed_next = &next;
        auto r = updater::check_update(cx);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(shell::json_text(*r), *installed ? R"({"current":"0.13.1","installed":"0.14.0","update":false})"
                                                   : R"({"current":"0.13.1","update":false})");
    }
}

// A reply's size and nesting are bounded: every later copy and the answer's writing recurse
// once per level, and the page checks at every start.
TEST_F(CheckUpdate, RepliesPastTheBoundsAreErrors) {
    // Two hundred thousand opening brackets, then as many closing ones: valid JSON far past the
    // 128-level bound.
    const std::string deep = std::string(200'000, '[') + std::string(200'000, ']');
    // The 10-byte prefix and the 2-byte closing quote and brace make 12, so (1 << 20) - 12 x's
    // give a body of exactly 1,048,576 bytes.
    const std::string at_bound = R"({"notes":")" + std::string((1 << 20) - 12, 'x') + "\"}";
    ASSERT_EQ(at_bound.size(), 1u << 20);
    const std::string too_large = "response body larger than 1048576 bytes";
    struct Row {
        const char* name;
        platform::fake::ScriptedResponse reply;
        std::string error;  // empty: answered
    };
    // Depth counts the outer object, so it plus 127 arrays is 128 levels and passes. The announced
    // row sends two bytes with a Content-Length of 1,048,577 and is refused on the announcement
    // alone.
    const Row rows[] = {
        {"200,000 nested arrays inside an object", reply(200, R"({"update":true,"x":)" + deep + "}"),
         "error decoding response body: JSON nested deeper than 128 levels"},
        {"128 levels", reply(200, R"({"x":)" + std::string(127, '[') + std::string(127, ']') + "}"), ""},
        {"at the size bound", reply(200, at_bound), ""},
        {"one byte more", reply(200, at_bound + " "), too_large},
        {"announced larger", reply(200, "{}", (1u << 20) + 1), too_large},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        routes[test::kCheckUrl] = row.reply;
        auto r = updater::check_update(context());
        if (row.error.empty()) {
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ((*r)["current"], "0.13.1");
            EXPECT_NO_THROW(shell::json_text(*r));
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), row.error);
        }
    }
}

// One client and one plain GET to kCheckUrl, with no headers or body, a 15-second total limit and
// no separate connect limit.
TEST_F(CheckUpdate, SendsOneGetWithTheVersionAndAFifteenSecondLimit) {
    routes[test::kCheckUrl] = reply(200, "{}");
    ASSERT_TRUE(updater::check_update(context()));
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].url, test::kCheckUrl);
    EXPECT_TRUE(requests[0].headers.empty());
    EXPECT_TRUE(requests[0].body.empty());
    ASSERT_EQ(client_options.size(), 1u);
    EXPECT_EQ(client_options[0].total_timeout, std::chrono::seconds(15));
    EXPECT_FALSE(client_options[0].connect_timeout.has_value());
}

// When make_client fails, its text is the whole error, without the kNetFailed prefix.
TEST_F(CheckUpdate, ClientAndNetworkErrors) {
    client_error = "TLS backend missing";
    auto r = updater::check_update(context());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "TLS backend missing");

    client_error.reset();  // no route: the request cannot be sent
    // With no route the fake refuses the send, and the host prefixes that text with kNetFailed.
    r = updater::check_update(context());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), std::string(updater::kNetFailed) + "connection refused: " + test::kCheckUrl);

    // Only https reaches the service.
    routes["http://upd.mewlark.test/update/check?v=0.13.1"] = reply(200, "{}");
    auto cx = context();
    // The route exists at the http address, yet requests still holds only the one refused https
    // send before it: the failed client made none, so the http address is never asked.
    cx.endpoints.update_base = "http://upd.mewlark.test";
    r = updater::check_update(cx);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with(updater::kNetFailed)) << r.error();
    EXPECT_EQ(requests.size(), 1u) << "the refused address is never asked";

    auto broken = reply(200, "{\"upd");
    // The body fails after its first piece, and that failure keeps its own text, without the
    // kNetFailed prefix.
    broken.chunks.push_back(base::Error{"operation timed out"});
    routes[test::kCheckUrl] = broken;
    r = updater::check_update(context());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "operation timed out");
}

// The built-in key wins whenever it is not empty; the environment is used only in its place, and
// with neither the key is empty.
TEST(Endpoints, OnlyABuildWithoutAKeyTakesOneFromTheEnvironment) {
    EXPECT_EQ(choose_update_key("RWbuiltin", "RWenv"), "RWbuiltin");
    EXPECT_EQ(choose_update_key("RWbuiltin", nullptr), "RWbuiltin");
    EXPECT_EQ(choose_update_key("", "RWenv"), "RWenv");
    EXPECT_EQ(choose_update_key("", nullptr), "");
}

TEST(Endpoints, EnvironmentReplacesTheBuiltInBasesWithoutATrailingSlash) {
    const char* old_update = std::getenv("MEWLARK_UPDATE_URL");
    const char* old_download = std::getenv("MEWLARK_DOWNLOAD_URL");
    // Copies are taken before setenv, which may change what getenv returned, so the old values can
    // be restored at the end.
    const std::string keep_update = old_update ? old_update : "";
    const std::string keep_download = old_download ? old_download : "";

    ::setenv("MEWLARK_UPDATE_URL", "https://127.0.0.1:8443/", 1);
    ::setenv("MEWLARK_DOWNLOAD_URL", "https://127.0.0.1:8444/files", 1);
    // The update base loses its trailing slash; a download base with a path and no slash comes
    // back unchanged.
    EXPECT_EQ(update_base(), "https://127.0.0.1:8443");
    EXPECT_EQ(download_base(), "https://127.0.0.1:8444/files");
    ::setenv("MEWLARK_UPDATE_URL", "", 1);  // empty counts as unset
    ::unsetenv("MEWLARK_DOWNLOAD_URL");
    EXPECT_TRUE(update_base().starts_with("https://")) << update_base();
    EXPECT_TRUE(download_base().starts_with("https://")) << download_base();
    EXPECT_NE(update_base(), "https://127.0.0.1:8443");

    // Restores the environment so later tests in this process see the same bases.
    if (old_update) ::setenv("MEWLARK_UPDATE_URL", keep_update.c_str(), 1);
    else ::unsetenv("MEWLARK_UPDATE_URL");
    if (old_download) ::setenv("MEWLARK_DOWNLOAD_URL", keep_download.c_str(), 1);
    else ::unsetenv("MEWLARK_DOWNLOAD_URL");
}

}  // namespace
}  // namespace mewlark
