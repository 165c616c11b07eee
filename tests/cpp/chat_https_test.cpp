// The chat relay over the real HTTPS client, against a local fake service with a test CA.
#include <gtest/gtest.h>

#include <QByteArray>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <utility>
#include <string>
#include <typeindex>
#include <vector>

#include "base/utf8.h"
#include "chat_stream_lines.h"
#include "chat/chat_services.h"
#include "command_probe.h"
#include "common/app_state.h"
#include "fake_https.h"
#include "main/commands.h"
#include "yarn/yarn_host.h"

namespace mewlark::chat {
namespace {

using namespace std::chrono_literals;
using namespace stream_lines;
using testing_support::FakeHttps;
using testing_support::TrustTestCa;

const std::string kKey = "sk-9e8d7c6b5a4f3e2d1c0b9a8f7e6d5c4b";

Json raw(const std::string& bytes) {
    return Json{{"b64", QByteArray::fromStdString(bytes).toBase64().toStdString()}};
}

// ask_brain through the command bridge, with the base address pointed at the fake service.
class ChatOverHttps : public ::testing::Test {
protected:
    AppState state;
    YarnHost yarn;
    std::mutex lock;
    std::condition_variable arrived;
    std::vector<Event> events;
    shell::App app = shell::testing::make_app(
        {{std::type_index(typeid(AppState)), &state}, {std::type_index(typeid(YarnHost)), &yarn}},
        [this](const std::string& event, const std::string& payload) {
            std::lock_guard<std::mutex> g(lock);
            events.emplace_back(event, payload);
            arrived.notify_all();
        });
    TrustTestCa trust;

    ~ChatOverHttps() override {
        unsetenv("MEWLARK_CHAT_URL");
        set_chat_services({});
    }

    // Starts ask_brain; the base address is read as the command starts.
    std::shared_ptr<test::Probe> start(const std::string& base, std::chrono::milliseconds total = 90s,
                                       std::optional<std::string> request = {}) {
        ChatServices s;
        s.total_timeout = total;
        set_chat_services(s);
        setenv("MEWLARK_CHAT_URL", base.c_str(), 1);
        auto probe = std::make_shared<test::Probe>();
        Json args = {{"apiKey", kKey},
                     {"model", "deepseek-chat"},
                     {"messages", Json::parse(R"([{"role":"user","content":"在吗"}])")},
                     {"tools", Json::parse(R"([{"type":"function","function":{"name":"go_sleep","parameters":{"type":"object","properties":{}}}}])")}};
        if (request) args["request"] = *request;
        shell::Invocation inv("ask_brain", args, "main", probe);
        EXPECT_TRUE(dispatch_command(app, inv));
        return probe;
    }

    static test::Answer answer_of(test::Probe& probe) {
        auto answer = probe.wait(30s);
        EXPECT_TRUE(answer.has_value());
        return answer.value_or(test::Answer{});
    }

    test::Answer ask(const std::string& base, std::chrono::milliseconds total = 90s) {
        return answer_of(*start(base, total));
    }

    std::vector<Event> take_events() {
        std::lock_guard<std::mutex> g(lock);
        return std::exchange(events, {});
    }

    // Waits until an event with this payload has come.
    bool wait_for_event(const Event& e) {
        std::unique_lock<std::mutex> g(lock);
        return arrived.wait_for(g, 30s, [&] { return std::find(events.begin(), events.end(), e) != events.end(); });
    }
};

std::string joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& line : lines) all += line;
    return all;
}

TEST_F(ChatOverHttps, StreamedAnswerArrivesAsEvents) {
    const std::string miao = "\xE5\x96\xB5";  // 喵
    const std::string head = "data: {\"choices\":[{\"delta\":{\"content\":\"";
    FakeHttps srv(Json{{"/v1/chat/completions",
                        {{"headers", {{"content-type", "text/event-stream"}}},
                         {"delayMs", 30},
                         {"chunks",
                          {raw(": keep-alive\n\n" + head + "你" + miao.substr(0, 2)),  // inside a character
                           raw(miao.substr(2) + "\"}}]}\n\nda"),                       // inside "data:"
                           "ta: [DONE]\n\n",
                           tool_line({{"name", "go_sleep"}, {"arguments", ""}}),
                           tool_line({{"arguments", "{"}}),
                           tool_line({{"arguments", "}"}}) + content_line("晚安"),
                           "data: {\"choices\":[{\"delta\":{\"content\":\"lost\"}}]}"}}}}});  // no line feed
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    test::Answer answer = ask(srv.base() + "/v1");
    const std::string out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();

    EXPECT_TRUE(answer.ok) << answer.json;
    EXPECT_EQ(answer.json, "null");
    const std::vector<Event> expected = {chunk("你喵"), chunk("晚安"), {"llm-tool", R"({"args":"{}","name":"go_sleep"})"}, kDone};
    EXPECT_EQ(events, expected);

    Json got = srv.requests();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]["method"], "POST");
    EXPECT_EQ(got[0]["url"], "/v1/chat/completions");
    EXPECT_EQ(got[0]["headers"]["authorization"], "Bearer " + kKey);
    EXPECT_EQ(got[0]["headers"]["content-type"], "application/json");
    EXPECT_EQ(got[0]["body"],
              R"({"max_tokens":300,"messages":[{"content":"在吗","role":"user"}],"model":"deepseek-chat",)"
              R"("stream":true,"temperature":0.9,"tools":[{"function":{"name":"go_sleep",)"
              R"("parameters":{"properties":{},"type":"object"}},"type":"function"}]})");
    EXPECT_EQ(out.find(kKey), std::string::npos);
}

// Lines the relay cannot use are skipped and the answer goes on to its end; of two tool calls
// the first arrives whole.
TEST_F(ChatOverHttps, UnusableLinesAreSkippedAndTheAnswerEnds) {
    const size_t bound = 1 << 20;
    // Past the bound; every tail of it, trimmed, reads as an event and must not show.
    const std::string long_line = ":" + std::string(bound, ' ') + content_line("tail");
    Json chunks = Json::array({content_line("前")});
    for (size_t at = 0; at < long_line.size(); at += 100'000) chunks.push_back(long_line.substr(at, 100'000));
    chunks.push_back("data: {\"choices\":" + std::string(10'000, '[') + std::string(10'000, ']') + "}\n" + content_line("后"));
    chunks.push_back(tool_line({{"name", "start_pomodoro"}, {"arguments", "{\"work\":"}}));
    chunks.push_back(tool_line({{"name", "emote"}, {"arguments", "{\"mood\":\"love\"}"}}, 1));
    chunks.push_back(tool_line({{"arguments", "50}"}}));
    FakeHttps srv(Json{{"/chat/completions", {{"headers", {{"content-type", "text/event-stream"}}}, {"chunks", chunks}}}});
    test::Answer answer = ask(srv.base());
    EXPECT_TRUE(answer.ok) << answer.json;
    EXPECT_EQ(answer.json, "null");
    const std::vector<Event> expected = {
        chunk("前"), chunk("后"), {"llm-tool", R"({"args":"{\"work\":50}","name":"start_pomodoro"})"}, kDone};
    EXPECT_EQ(events, expected);
}

TEST_F(ChatOverHttps, UnauthorizedAnswersTheHeadOfTheBodyAndEmitsNothing) {
    std::string message;
    for (int i = 0; i < 100; ++i) message += "密钥无效";  // 400 characters
    const std::string body = shell::json_text(Json{{"error", {{"message", message}}}});
    FakeHttps srv(Json{{"/chat/completions", {{"status", 401}, {"chunks", {raw(body.substr(0, 100)), raw(body.substr(100))}}}}});
    test::Answer answer = ask(srv.base());
    EXPECT_FALSE(answer.ok);
    // {"error":{"message":" is 21 characters; 139 more of the message make 160.
    std::string expected = "HTTP 401 Unauthorized: {\"error\":{\"message\":\"";
    for (int i = 0; i < 34; ++i) expected += "密钥无效";
    expected += "密钥无";
    EXPECT_EQ(answer.error(), expected);
    EXPECT_TRUE(events.empty());
}

TEST_F(ChatOverHttps, StallIsEndedByTheTotalTimeOut) {
    FakeHttps srv(Json{{"/chat/completions", {{"chunks", {content_line("嗯")}}, {"stall", true}}}});
    // Long enough for the handshake and the first piece to arrive on a loaded machine.
    const auto total = 3000ms;
    const auto start = std::chrono::steady_clock::now();
    test::Answer answer = ask(srv.base(), total);
    // libcurl times the transfer on its own monotonic clock, which may run slightly apart from
    // ours (seen: 0.3 ms short of 3 s).
    EXPECT_GE(std::chrono::steady_clock::now() - start, total - 20ms);
    EXPECT_FALSE(answer.ok);
    EXPECT_FALSE(answer.error().empty());
    EXPECT_EQ(answer.error().find('\n'), std::string::npos);
    EXPECT_EQ(events, std::vector<Event>{chunk("嗯")}) << "no llm-done after a failure";
}

TEST_F(ChatOverHttps, WrongCertificateIsRefused) {
    FakeHttps rogue(Json{{"/chat/completions", {{"chunks", {content_line("x")}}}}}, true);
    test::Answer answer = ask(rogue.base());
    EXPECT_FALSE(answer.ok);
    EXPECT_NE(answer.error().find("certificate"), std::string::npos) << answer.error();
    EXPECT_EQ(answer.error().find(kKey), std::string::npos);
    EXPECT_TRUE(events.empty());
}

// A server that cuts the answer every few UTF-16 units: every character arrives whole, and the
// lines' bytes are cut across writes too.
TEST_F(ChatOverHttps, CharactersCutBetweenEventsArriveWhole) {
    const std::string cats = "😺😺😺a😺";
    std::string many;
    for (int i = 0; i < 10'000; ++i) many += "😺";
    const std::string body = joined(cut_every(cats, 3)) + joined(cut_every(many, 3)) + joined(cut_every(cats, 1));
    Json chunks = Json::array();
    for (size_t at = 0; at < body.size(); at += 40'001) chunks.push_back(raw(body.substr(at, 40'001)));
    FakeHttps srv(Json{{"/chat/completions", {{"headers", {{"content-type", "text/event-stream"}}}, {"chunks", chunks}}}});
    test::Answer answer = ask(srv.base());
    EXPECT_TRUE(answer.ok) << answer.json;
    EXPECT_EQ(joined_text(take_events()), cats + many + cats);
}

// Calls streamed with ids and no index: the first call arrives with its own arguments.
TEST_F(ChatOverHttps, ToolCallsWithoutAnIndexAreNotGlued) {
    FakeHttps srv(Json{{"/chat/completions",
                        {{"headers", {{"content-type", "text/event-stream"}}},
                         {"chunks",
                          {content_line("好"),
                           calls_line(Json::parse(R"([{"id":"call_1","type":"function","function":{"name":"start_pomodoro","arguments":""}}])")),
                           calls_line(Json::parse(R"([{"function":{"arguments":"{\"work\":40,"}}])")),
                           calls_line(Json::parse(R"([{"function":{"arguments":"\"rest\":10}"}}])")),
                           calls_line(Json::parse(R"([{"id":"call_2","type":"function","function":{"name":"emote","arguments":""}}])")),
                           calls_line(Json::parse(R"([{"function":{"arguments":"{\"mood\":\"love\"}"}}])")),
                           calls_line(Json::parse(R"([{"id":"call_3","type":"function","function":{"name":"minimize_self","arguments":"{}"}}])")),
                           "data: [DONE]\n\n"}}}}});
    test::Answer answer = ask(srv.base());
    EXPECT_TRUE(answer.ok) << answer.json;
    const std::vector<Event> expected = {
        chunk("好"), {"llm-tool", R"({"args":"{\"work\":40,\"rest\":10}","name":"start_pomodoro"})"}, kDone};
    EXPECT_EQ(take_events(), expected);
}

// An error event after a 200, at the start or mid-answer, is the answer (the key masked); what
// was streamed stays, and neither a tool nor the end follows.
TEST_F(ChatOverHttps, AnErrorEventInsideTheStreamIsTheAnswer) {
    const std::string error_line =
        "data: " + shell::json_text(Json{{"error", {{"message", "Quota exceeded for key " + kKey}, {"code", 429}}}}) + "\n\n";
    const Json stream_headers = {{"content-type", "text/event-stream"}};
    FakeHttps srv(Json{
        {"/start/chat/completions", {{"headers", stream_headers}, {"chunks", {error_line, content_line("lost")}}}},
        {"/mid/chat/completions",
         {{"headers", stream_headers},
          {"chunks", {content_line("半"), content_line("句"), tool_line({{"name", "go_sleep"}, {"arguments", "{}"}}), error_line,
                      content_line("lost")}}}}});
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    test::Answer at_start = ask(srv.base() + "/start");
    const std::vector<Event> start_events = take_events();
    test::Answer mid = ask(srv.base() + "/mid");
    const std::string out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();

    EXPECT_FALSE(at_start.ok);
    EXPECT_EQ(at_start.error(), "Quota exceeded for key ***");
    EXPECT_TRUE(start_events.empty());
    EXPECT_FALSE(mid.ok);
    EXPECT_EQ(mid.error(), "Quota exceeded for key ***");
    EXPECT_EQ(take_events(), (std::vector<Event>{chunk("半"), chunk("句")}));
    EXPECT_EQ(out.find(kKey), std::string::npos);
}

// A refusal as one JSON body under status 200 (content type application/json, no stream) is the
// answer, with the key masked, also when the body echoes it JSON-escaped; no event comes.
TEST_F(ChatOverHttps, AWholeJsonErrorUnderStatus200IsTheAnswer) {
    std::string escaped_key = kKey;
    escaped_key.replace(3, 1, "\\u0039");  // the key's "9", as \u0039
    const std::string body = R"({"error":{"message":"余额不足","type":"unknown_error"}})";
    const std::string echoed = R"({"error":{"message":"key )" + escaped_key + R"( has no balance"}})";
    const Json json_headers = {{"content-type", "application/json"}};
    FakeHttps srv(Json{{"/a/chat/completions", {{"headers", json_headers}, {"body", body}}},
                       {"/b/chat/completions", {{"headers", json_headers}, {"body", echoed}}}});
    test::Answer balance = ask(srv.base() + "/a");
    EXPECT_FALSE(balance.ok);
    EXPECT_EQ(balance.error(), "余额不足");
    test::Answer masked = ask(srv.base() + "/b");
    EXPECT_FALSE(masked.ok);
    EXPECT_EQ(masked.error(), "key *** has no balance");
    EXPECT_TRUE(take_events().empty());
}

// Parallel calls each numbered 0 with an id of their own: the first arrives with its own arguments.
TEST_F(ChatOverHttps, ToolCallsAllNumberedZeroAreNotGlued) {
    FakeHttps srv(Json{{"/chat/completions",
                        {{"headers", {{"content-type", "text/event-stream"}}},
                         {"chunks",
                          {calls_line(Json::parse(R"([{"index":0,"id":"a","function":{"name":"start_pomodoro","arguments":"{\"work\":40}"}}])")),
                           calls_line(Json::parse(R"([{"index":0,"id":"b","function":{"name":"emote","arguments":"{\"mood\":\"love\"}"}}])")),
                           "data: [DONE]\n\n"}}}}});
    test::Answer answer = ask(srv.base());
    EXPECT_TRUE(answer.ok) << answer.json;
    const std::vector<Event> expected = {{"llm-tool", R"({"args":"{\"work\":40}","name":"start_pomodoro"})"}, kDone};
    EXPECT_EQ(take_events(), expected);
}

// The next question goes while the first answer still streams: each event carries the name of
// its own request, so the page can leave the older one's out.
TEST_F(ChatOverHttps, AnOldStreamStillRunningIsToldApartFromTheNext) {
    Json old_chunks = Json::array();
    for (int i = 1; i <= 10; ++i) old_chunks.push_back(content_line("旧" + std::to_string(i)));
    const Json stream_headers = {{"content-type", "text/event-stream"}};
    std::optional<FakeHttps> srv;
    srv.emplace(Json{
        // The old answer never ends by itself.
        {"/old/chat/completions", {{"headers", stream_headers}, {"chunks", old_chunks}, {"delayMs", 200}, {"stall", true}}},
        {"/new/chat/completions", {{"headers", stream_headers}, {"chunks", {content_line("ok:hello")}}}}});
    auto old_probe = start(srv->base() + "/old", 90s, "p.1");
    ASSERT_TRUE(wait_for_event({"llm-chunk", R"({"request":"p.1","text":"旧1"})"}));
    auto new_probe = start(srv->base() + "/new", 90s, "p.2");
    test::Answer new_answer = answer_of(*new_probe);
    EXPECT_TRUE(new_answer.ok) << new_answer.json;
    ASSERT_TRUE(wait_for_event({"llm-chunk", R"({"request":"p.1","text":"旧10"})"}));
    EXPECT_FALSE(old_probe->now().has_value()) << "the old request still runs when the new one has ended";
    srv.reset();  // the old stream breaks off
    test::Answer old_answer = answer_of(*old_probe);
    EXPECT_FALSE(old_answer.ok);

    std::vector<Event> old_events, new_events;
    for (const Event& e : take_events()) {
        const std::string request = Json::parse(e.second).at("request").get<std::string>();
        (request == "p.1" ? old_events : request == "p.2" ? new_events : old_events).push_back(e);
        EXPECT_TRUE(request == "p.1" || request == "p.2") << e.second;
    }
    EXPECT_EQ(new_events, (std::vector<Event>{{"llm-chunk", R"({"request":"p.2","text":"ok:hello"})"},
                                              {"llm-done", R"({"request":"p.2"})"}}));
    ASSERT_EQ(old_events.size(), 10u) << "no end after a broken stream";
    for (int i = 1; i <= 10; ++i)
        EXPECT_EQ(old_events[i - 1], (Event{"llm-chunk", shell::json_text(Json{{"request", "p.1"}, {"text", "旧" + std::to_string(i)}})}));
}

}  // namespace
}  // namespace mewlark::chat
