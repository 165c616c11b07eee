// The chat relay over the real HTTPS client, against a local fake service with a test CA.
#include <gtest/gtest.h>

#include <QByteArray>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <typeindex>
#include <vector>

#include "chat/chat_services.h"
#include "command_probe.h"
#include "common/app_state.h"
#include "fake_https.h"
#include "main/commands.h"
#include "yarn/yarn_host.h"

namespace mewlark::chat {
namespace {

using namespace std::chrono_literals;
using Event = std::pair<std::string, std::string>;
using testing_support::FakeHttps;
using testing_support::TrustTestCa;

const std::string kKey = "sk-9e8d7c6b5a4f3e2d1c0b9a8f7e6d5c4b";

Json raw(const std::string& bytes) {
    return Json{{"b64", QByteArray::fromStdString(bytes).toBase64().toStdString()}};
}

std::string content_line(const std::string& text) {
    return "data: " + shell::json_text(Json{{"choices", {{{"delta", {{"content", text}}}}}}}) + "\n\n";
}

std::string tool_line(const Json& function, int index = 0) {
    return "data: " + shell::json_text(Json{{"choices", {{{"delta", {{"tool_calls", {{{"index", index}, {"function", function}}}}}}}}}}) + "\n";
}

Event chunk(const std::string& text) { return {"llm-chunk", shell::json_text(Json(text))}; }
const Event kDone{"llm-done", "true"};

// ask_brain through the command bridge, with the base address pointed at the fake service.
class ChatOverHttps : public ::testing::Test {
protected:
    AppState state;
    YarnHost yarn;
    std::mutex lock;
    std::vector<Event> events;
    shell::App app = shell::testing::make_app(
        {{std::type_index(typeid(AppState)), &state}, {std::type_index(typeid(YarnHost)), &yarn}},
        [this](const std::string& event, const std::string& payload) {
            std::lock_guard<std::mutex> g(lock);
            events.emplace_back(event, payload);
        });
    TrustTestCa trust;

    ~ChatOverHttps() override {
        unsetenv("MEWLARK_CHAT_URL");
        set_chat_services({});
    }

    test::Answer ask(const std::string& base, std::chrono::milliseconds total = 90s) {
        ChatServices s;
        s.total_timeout = total;
        set_chat_services(s);
        setenv("MEWLARK_CHAT_URL", base.c_str(), 1);
        auto probe = std::make_shared<test::Probe>();
        Json args = {{"apiKey", kKey},
                     {"model", "deepseek-chat"},
                     {"messages", Json::parse(R"([{"role":"user","content":"在吗"}])")},
                     {"tools", Json::parse(R"([{"type":"function","function":{"name":"go_sleep","parameters":{"type":"object","properties":{}}}}])")}};
        shell::Invocation inv("ask_brain", args, "main", probe);
        EXPECT_TRUE(dispatch_command(app, inv));
        auto answer = probe->wait(30s);
        EXPECT_TRUE(answer.has_value());
        return answer.value_or(test::Answer{});
    }
};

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

}  // namespace
}  // namespace mewlark::chat
