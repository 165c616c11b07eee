/*
 * Tests platform::http clients against FakeHttps servers: streamed and sized bodies, request bytes
 * and headers as received, failure kinds and texts, certificate checks, redirect policy, reason
 * phrases and is_https. Each test starts its own server and holds a TrustTestCa while sending.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "fake_https.h"
#include "platform/http.h"

namespace {

using namespace std::chrono_literals;
using platform::http::ClientOptions;
using platform::http::make_client;
using platform::http::Request;
using shell::Json;
using testing_support::FakeHttps;
using testing_support::TrustTestCa;

// EXPECT rather than ASSERT, because gtest fatal assertions need a function that returns void.
std::unique_ptr<platform::http::Client> client(ClientOptions o = {}) {
    auto c = make_client(o);
    EXPECT_TRUE(c.ok());
    return std::move(c.value());
}

TEST(HttpClient, StreamsTheBodyInPiecesAndSendsPostsAsGiven) {
    // The /s body is sent as chunks, one of them given in base64 as raw bytes. The joined pieces
    // must equal those bytes exactly.
    FakeHttps srv(Json{{"/s", {{"chunks", {"ab", "cd", {{"b64", "5L0="}}}}, {"delayMs", 30}}},
                       {"/n", {{"body", "0123456789"}}},
                       {"/p", {{"body", "ok"}}}});
    TrustTestCa trust;
    auto c = client();

    auto r = c->send({"GET", srv.base() + "/s?v=1", {}, {}});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value()->status(), 200);
    // A chunked answer announces no length, so content_length is empty. /n below sends a fixed
    // body and reports 10.
    EXPECT_FALSE(r.value()->content_length().has_value());
    std::vector<std::string> pieces;
    for (;;) {
        auto ch = r.value()->next_chunk();
        ASSERT_TRUE(ch.ok()) << ch.error();
        // next_chunk returns an empty optional at the end of the body. An error would be caught by
        // the check above.
        if (!*ch) break;
        pieces.push_back(**ch);
    }
    EXPECT_GE(pieces.size(), 2u) << "pieces arrive as the server sends them";
    std::string all;
    for (auto& p : pieces) all += p;
    EXPECT_EQ(all, "abcd\xe4\xbd");

    auto n = c->send({"GET", srv.base() + "/n", {}, {}});
    ASSERT_TRUE(n.ok());
    EXPECT_EQ(n.value()->content_length(), 10u);
    EXPECT_EQ(n.value()->read_all(1 << 20).value(), "0123456789");

    auto p = c->send({"POST", srv.base() + "/p", {{"Authorization", "Bearer k"}, {"Content-Type", "application/json"}}, "{\"a\":1}"});
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(p.value()->read_all(1 << 20).value(), "ok");
    Json got = srv.requests();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0]["url"], "/s?v=1");
    EXPECT_EQ(got[2]["method"], "POST");
    EXPECT_EQ(got[2]["body"], "{\"a\":1}");
    // The server reports header names in lower case, so lookups use the lower-case names.
    EXPECT_EQ(got[2]["headers"]["authorization"], "Bearer k");
    EXPECT_EQ(got[2]["headers"]["content-type"], "application/json");
}

// The caller reads the answer while libcurl may still be sending the body: a server that answers
// before it has read the body must still receive exactly the bytes given.
TEST(HttpClient, APostBodyIsSentWholeWhenTheAnswerComesFirst) {
    FakeHttps srv(Json{{"/early", {{"answerFirst", true}, {"body", "ok"}, {"delayMs", 300}}}});
    TrustTestCa trust;
    // Larger than socket buffers hold, and than the allocator ever keeps after a free.
    std::string body(40 << 20, ' ');
    // The bytes vary with position: i=0 gives 'a', i=1 gives 'h'. A lost, repeated or reordered
    // block therefore changes the content, not only the length.
    for (size_t i = 0; i < body.size(); ++i) body[i] = char('a' + (i * 7 + i / 4093) % 26);
    auto r = client()->send({"POST", srv.base() + "/early", {{"Content-Type", "text/plain"}}, body});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value()->status(), 200);
    auto answer = r.value()->read_all(1 << 20);
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(*answer, "ok");
    Json got = srv.requests();
    ASSERT_EQ(got.size(), 1u);
    const std::string received = got[0]["body"].get<std::string>();
    EXPECT_EQ(received.size(), body.size());
    // EXPECT_TRUE on ==, so a failure does not print two 40 MiB strings.
    EXPECT_TRUE(received == body) << "the server received other bytes than were sent";
}

TEST(HttpClient, FailuresAreOneLineTextsAndNothingIsSentForABadHeader) {
    FakeHttps srv(Json{{"/stall", {{"chunks", {"x"}}, {"stall", true}}},
                       {"/short", {{"body", "abc"}, {"contentLength", 10}}},
                       {"/missing-not-here", {{"status", 404}}}});
    TrustTestCa trust;

    // Header values holding CR, LF, CR LF or NUL must all be refused. The NUL case needs the
    // length argument, since a literal would stop at the NUL.
    for (const std::string& bad : {std::string("a\r\nX-Evil: 1"), std::string("a\nb"),
                                   std::string("a\rb"), std::string("a\0b", 3)}) {
        auto r = client()->send({"GET", srv.base() + "/short", {{"Authorization", bad}}, {}});
        EXPECT_FALSE(r.ok());
    }
    // The server logged no requests, so each bad header failed in send without reaching the
    // network.
    EXPECT_EQ(srv.requests().size(), 0u) << "refused before anything was sent";

    // The first chunk arrives and then the server stalls. The 700 ms total limit ends the read
    // with a one-line text of kind Other.
    auto stalled = client({.total_timeout = 700ms})->send({"GET", srv.base() + "/stall", {}, {}});
    ASSERT_TRUE(stalled.ok());
    auto first = stalled.value()->next_chunk();
    ASSERT_TRUE(first.ok());
    auto rest = stalled.value()->read_all(1 << 20);
    ASSERT_FALSE(rest.ok()) << "the total time-out ends a stalled body";
    EXPECT_EQ(rest.error().find('\n'), std::string::npos);
    EXPECT_EQ(rest.failure().kind, platform::http::Failure::Other) << "a time-out is not a stall";

    // Under the low-speed limit the same body fails as a stall, whose kind callers answer.
    auto slow = client({.low_speed = platform::http::LowSpeed{1024, 1s}})->send({"GET", srv.base() + "/stall", {}, {}});
    ASSERT_TRUE(slow.ok());
    auto all = slow.value()->read_all(1 << 20);
    ASSERT_FALSE(all.ok());
    EXPECT_EQ(all.failure().kind, platform::http::Failure::Stalled) << all.error();

    auto shortb = client()->send({"GET", srv.base() + "/short", {}, {}});
    ASSERT_TRUE(shortb.ok());
    EXPECT_EQ(shortb.value()->content_length(), 10u);
    // The server announces 10 bytes but sends 3, so reading the body must fail even though send
    // succeeded.
    EXPECT_FALSE(shortb.value()->read_all(1 << 20).ok()) << "a body shorter than announced fails";

    // /nothing has no route. A 404 is still a successful send whose status is 404.
    auto notfound = client()->send({"GET", srv.base() + "/nothing", {}, {}});
    ASSERT_TRUE(notfound.ok());
    EXPECT_EQ(notfound.value()->status(), 404);

    // Nothing listens on port 1, so send itself fails.
    auto refused = client()->send({"GET", "https://127.0.0.1:1/", {}, {}});
    EXPECT_FALSE(refused.ok());
}

TEST(HttpClient, RefusesACertificateItDoesNotTrust) {
    // The rogue server's self-signed certificate is not signed by the trusted test CA, so the
    // connection must fail with a text that mentions the certificate.
    FakeHttps rogue(Json{{"/x", {{"body", "secret"}}}}, true);
    TrustTestCa trust;
    auto r = client()->send({"GET", rogue.base() + "/x", {}, {}});
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find("certificate"), std::string::npos) << r.error();
}

TEST(HttpClient, FollowsRedirectsOnlyWhereThePolicyAllows) {
    FakeHttps target(Json{{"/file", {{"body", "payload"}}}});
    FakeHttps srv(Json{{"/go", {{"status", 302}, {"redirect", target.base() + "/file"}}},
                       {"/rel", {{"status", 301}, {"redirect", "/here"}}},
                       {"/here", {{"body", "relative"}}}});
    TrustTestCa trust;

    auto none = client()->send({"GET", srv.base() + "/go", {}, {}});
    ASSERT_TRUE(none.ok());
    // Without allow_redirect the 302 is returned as the answer, not followed.
    EXPECT_EQ(none.value()->status(), 302) << "no policy: the redirect is the answer";

    std::vector<std::string> asked;
    // The policy is asked once, with the absolute target URL. It refuses, so the target server
    // logs no request.
    auto deny = client({.allow_redirect = [&](const std::string& u) { asked.push_back(u); return false; }})
                    ->send({"GET", srv.base() + "/go", {}, {}});
    ASSERT_TRUE(deny.ok());
    EXPECT_EQ(deny.value()->status(), 302);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], target.base() + "/file");
    EXPECT_EQ(target.requests().size(), 0u);

    auto allow = client({.allow_redirect = [](const std::string&) { return true; }});
    auto r = allow->send({"GET", srv.base() + "/go", {}, {}});
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value()->status(), 200);
    EXPECT_EQ(r.value()->read_all(1 << 20).value(), "payload");
    // A relative Location "/here" is resolved against srv, and the same allowing client follows
    // it.
    auto rel = allow->send({"GET", srv.base() + "/rel", {}, {}});
    ASSERT_TRUE(rel.ok());
    EXPECT_EQ(rel.value()->read_all(1 << 20).value(), "relative");
}

TEST(HttpClient, ReasonPhrasesAndTheHttpsForm) {
    const std::pair<int, const char*> table[] = {
        {200, "OK"}, {401, "Unauthorized"}, {404, "Not Found"}, {500, "Internal Server Error"},
        {429, "Too Many Requests"}, {599, "<unknown status code>"}};
    // Codes outside the table give the "<unknown status code>" text, as 599 shows.
    for (auto [code, text] : table) EXPECT_EQ(platform::http::reason_phrase(code), text) << code;
    EXPECT_TRUE(platform::http::is_https("https://a"));
    for (const char* u : {"https://", "http://a", "HTTPS://a", " https://a", "ftp://a"})
        EXPECT_FALSE(platform::http::is_https(u)) << u;
}

}  // namespace
