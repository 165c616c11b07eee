/*
 * Tests relay_chat, which posts one streaming chat request through an HTTP client and turns the
 * server-sent lines it gets back into llm-chunk, llm-tool and llm-done events, or into an error
 * text. relay_with wires a single run: a client factory records the options it is given, a
 * scripted fake client records each request and answers with a scripted response, and an event
 * sink stores every event with its payload as JSON text. Most tests are tables of StreamCase
 * entries whose chunks go through relay_with and whose recorded events must match in full and in
 * order. Further tests cover masking of the key in error texts, refusal of bad keys and plain-text
 * addresses, and the ask_brain command run as a task through an application handle.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <typeindex>
#include <variant>
#include <vector>

#include "base/utf8.h"
#include "chat_stream_lines.h"
#include "chat/chat_relay.h"
#include "chat/chat_services.h"
#include "chat/text.h"
#include "command_probe.h"
#include "common/app_state.h"
#include "main/commands.h"
#include "platform/fake/http.h"
#include "yarn/yarn_host.h"

namespace mewlark::chat {
namespace {

namespace http = platform::http;
using platform::fake::ScriptedResponse;
using Piece = std::variant<std::string, platform::http::Error>;
using namespace stream_lines;

// The key that sample_call carries by default; tests search error texts and captured output for it
// to check that it only ever shows as "***".
const std::string kKey = "sk-7f3c9a1e5b2d4c6f8a0b1c2d3e4f5a6b";

// Builds a ChatCall holding the key, a model name, one user message "hi" and a single function
// tool go_sleep; tests change single fields of the copy it returns.
ChatCall sample_call(std::string key = kKey) {
    return {std::move(key), "deepseek-chat", Json::parse(R"([{"role":"user","content":"hi"}])"),
            Json::parse(R"([{"type":"function","function":{"name":"go_sleep"}}])")};
}

// One relay run against a scripted client.
struct RelayRun {
    // Starts as an error so that a run relay_chat never finished cannot pass as a success;
    // relay_chat's result overwrites it.
    base::Result<void> result = base::err("not run");
    // Each entry pairs an event name with its payload as JSON text, kept in the order the relay
    // emitted them.
    std::vector<Event> events;
    // Every request the fake client was handed; an empty list proves nothing was sent.
    std::vector<http::Request> requests;
    // Stays empty unless relay_chat asked the factory for a client.
    std::optional<http::ClientOptions> options;
};

// When send is non-null it replaces the scripted answer, so a test can make the client itself
// fail, as a failed connection does; the default call is built fresh on each use.
RelayRun relay_with(ScriptedResponse response, const ChatCall& call = sample_call(),
               base::Result<ScriptedResponse> (*send)(const ScriptedResponse&) = nullptr) {
    RelayRun run;
    // Both lambdas capture run by reference, so they are only valid while relay_with runs; the
    // client lambda copies response, so each request gets the same script.
    auto factory = [&](const http::ClientOptions& o) -> base::Result<std::unique_ptr<http::Client>> {
        run.options = o;
        return std::unique_ptr<http::Client>(new platform::fake::HttpClient(
            [&, response](const http::Request& req) -> base::Result<ScriptedResponse> {
                // The request is recorded before the send hook runs, so a client failure still
                // leaves one entry in requests.
                run.requests.push_back(req);
                if (send) return send(response);
                return response;
            }));
    };
    // Payloads are turned into text with shell::json_text, so expectations compare exact text,
    // object keys in sorted order (for example "args" before "name").
    auto send_event = [&](const std::string& event, const Json& payload) {
        run.events.emplace_back(event, shell::json_text(payload));
    };
    // relay_chat appends "/chat/completions" to this base, as
    // RequestCarriesTheKeyAndTheBodyInByteOrder checks.
    run.result = relay_chat(call, {"https://chat.test/v1"}, factory, send_event);
    return run;
}

// A status-200 response whose body arrives in the given pieces; a piece holding an http::Error
// breaks the read at that point.
ScriptedResponse stream_of(std::vector<Piece> chunks) {
    ScriptedResponse r;
    r.status = 200;
    r.chunks = std::move(chunks);
    return r;
}

// The UTF-8 bytes of U+FFFD, the replacement character the relay puts in place of undecodable
// input.
const std::string kFffd = "\xEF\xBF\xBD";

// Wraps each string in the string alternative of Piece, one piece per line.
std::vector<Piece> pieces(const std::vector<std::string>& lines) { return {lines.begin(), lines.end()}; }

// name labels failures through SCOPED_TRACE, chunks are the body pieces in order, and events is
// the complete list the relay must emit.
struct StreamCase {
    const char* name;
    std::vector<Piece> chunks;
    std::vector<Event> events;
};

TEST(ChatRelay, StreamedLinesBecomeEventsInOrder) {
    // In UTF-8 this character takes three bytes, so a cut one byte into it leaves a lone lead byte
    // in the first piece.
    const std::string miao = "喵";  // three bytes
    const std::string one = content_line("你好" + miao);
    // find gives the offset of the character's first byte; adding one puts the cut between its
    // first and second bytes.
    const size_t cut = one.find(miao) + 1;  // inside the character
    const std::string two = content_line("世界");
    // Each content delta becomes one chunk; bytes split across pieces, even a piece per byte or a
    // cut inside "data:", are rejoined before a line is read; [DONE] is not the end; a final line
    // without a line feed is dropped; comments, other fields, unparseable or oddly shaped data are
    // skipped and "\r\n" ends a line too; bad bytes become U+FFFD, a cut-off character once and an
    // encoded surrogate once per byte; tool pieces are joined and the call is emitted after all
    // text, just before kDone.
    const StreamCase cases[] = {
        {"content pieces, one per line", {content_line("a") + content_line("b"), content_line("c")},
         {chunk("a"), chunk("b"), chunk("c"), kDone}},
        {"a character split across chunks", {one.substr(0, cut), one.substr(cut), two},
         {chunk("你好喵"), chunk("世界"), kDone}},
        {"a chunk boundary inside data:", {"da", "ta", ": " + content_line("x").substr(6)},
         {chunk("x"), kDone}},
        {"every byte its own chunk",
         [&] { std::vector<Piece> v; for (char c : one + two) v.emplace_back(std::string(1, c)); return v; }(),
         {chunk("你好喵"), chunk("世界"), kDone}},
        {"[DONE] does not end the reading", {content_line("a") + "data: [DONE]\n\n" + content_line("b")},
         {chunk("a"), chunk("b"), kDone}},
        {"a last line without a line feed is dropped", {content_line("a"), "data: {\"choices\":[{\"delta\":{\"content\":\"b\"}}]}"},
         {chunk("a"), kDone}},
        {"comments, events, non-JSON and odd shapes are skipped",
         {": keep-alive\n", "event: message\n", "data: {not json\n", "data:[1,2]\n", "data: {\"choices\":[]}\n",
          "data: {\"choices\":[{\"delta\":{\"content\":5}}]}\n", "id: 3\n", "data:{\"choices\":[{\"delta\":{\"content\":\"ok\"}}]}\r\n"},
         {chunk("ok"), kDone}},
        {"an empty content string is still a piece", {content_line("")}, {chunk(""), kDone}},
        {"an invalid byte becomes U+FFFD", {"data: {\"choices\":[{\"delta\":{\"content\":\"a\xFF" "b\"}}]}\n"},
         {chunk("a\xEF\xBF\xBD" "b"), kDone}},
        {"a cut-off character is one U+FFFD, an encoded surrogate three",
         {"data: {\"choices\":[{\"delta\":{\"content\":\"a\xE5\x96" "b\xED\xA0\x80\"}}]}\n"},
         {chunk("a\xEF\xBF\xBD" "b\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"), kDone}},
        {"a tool call in pieces comes after the text and before the end",
         {content_line("好的"), tool_line({{"name", "go_sleep"}, {"arguments", ""}}), tool_line({{"arguments", "{"}}),
          tool_line({{"arguments", "}"}}), content_line("晚安")},
         {chunk("好的"), chunk("晚安"), {"llm-tool", R"({"args":"{}","name":"go_sleep"})"}, kDone}},
        {"a later name replaces the pending one, even an empty one",
         {tool_line({{"name", "emote"}, {"arguments", "{\"mood\":"}}), tool_line({{"name", "go_sleep"}, {"arguments", "1}"}})},
         {{"llm-tool", R"({"args":"{\"mood\":1}","name":"go_sleep"})"}, kDone}},
        {"an empty tool name emits no tool", {tool_line({{"name", "emote"}}), tool_line({{"name", ""}, {"arguments", "{}"}})},
         {kDone}},
    };
    // Every table entry runs in a fresh relay, so no state carries from one case to the next.
    for (const StreamCase& k : cases) {
        SCOPED_TRACE(k.name);
        RelayRun run = relay_with(stream_of(k.chunks));
        // ASSERT stops the case here, so events of a failed run are never compared.
        ASSERT_TRUE(run.result.ok()) << run.result.error();
        // Comparing whole vectors checks order and also that no extra event, such as a second tool
        // call, was emitted.
        EXPECT_EQ(run.events, k.events);
    }
}

// A service that cuts the answer every few UTF-16 units sends a character as two escaped halves
// in two events: both events' text arrives, the halves joined.
TEST(ChatRelay, CharactersCutBetweenEventsArriveWhole) {
    // Four cat emoji and one ASCII letter; each emoji is a surrogate pair when written as a JSON
    // escape, so cuts by UTF-16 units can land between its halves.
    const std::string cats = "😺😺😺a😺";
    for (size_t n : {1, 2, 3, 5}) {
        SCOPED_TRACE(n);
        RelayRun run = relay_with(stream_of(pieces(cut_every(cats, n))));
        ASSERT_TRUE(run.result.ok()) << run.result.error();
        // Only the joined text is compared, since where the chunks start depends on n.
        EXPECT_EQ(joined_text(run.events), cats);
    }
    std::string many;
    // Ten thousand emoji cut every three units put many half pairs at line ends, checking that a
    // held half is carried through a long run of events.
    for (int i = 0; i < 10'000; ++i) many += "😺";
    RelayRun run = relay_with(stream_of(pieces(cut_every(many, 3))));
    ASSERT_TRUE(run.result.ok()) << run.result.error();
    EXPECT_EQ(joined_text(run.events), many);

    // The escaped high and low halves of the cat emoji, as the "two halves" case shows by
    // expecting one whole emoji.
    const std::string hi = "\\ud83d", lo = "\\ude3a";
    // The event a complete go_sleep call with empty-object arguments produces.
    const Event sleep{"llm-tool", R"({"args":"{}","name":"go_sleep"})"};
    // A high half at the end of a line is held and emitted with the next text, so "a" goes out at
    // once and "😺b" later; lines without text between the halves keep it held; at stream end or
    // before text that is not a low half it becomes U+FFFD, as does a low half with none before
    // it; a held half does not delay a tool call in the same event, and tool arguments join halves
    // as well.
    const StreamCase cases[] = {
        {"two halves", {raw_content_line(hi), raw_content_line(lo)}, {chunk("😺"), kDone}},
        {"the other text of both lines stays", {raw_content_line("a" + hi), raw_content_line(lo + "b")},
         {chunk("a"), chunk("😺b"), kDone}},
        {"lines between the halves without text",
         {raw_content_line("a" + hi), ": keep-alive\n", "data: {\"choices\":[{\"delta\":{}}]}\n", raw_content_line(lo)},
         {chunk("a"), chunk("😺"), kDone}},
        {"a high half at the end of the stream", {raw_content_line("a" + hi)}, {chunk("a"), chunk(kFffd), kDone}},
        {"a high half before text that is no low half", {raw_content_line(hi), raw_content_line("x")},
         {chunk(kFffd + "x"), kDone}},
        {"a low half with none before it", {raw_content_line(lo + "x")}, {chunk(kFffd + "x"), kDone}},
        {"a lone half inside the text", {raw_content_line("a" + hi + "b" + lo)}, {chunk("a" + kFffd + "b" + kFffd), kDone}},
        {"a half and a tool call in one event",
         {"data: {\"choices\":[{\"delta\":{\"content\":\"" + hi + "\",\"tool_calls\":[{\"index\":0,"
          "\"function\":{\"name\":\"go_sleep\",\"arguments\":\"{}\"}}]}}]}\n", raw_content_line(lo)},
         {chunk("😺"), sleep, kDone}},
        {"tool arguments cut inside a character",
         {tool_line({{"name", "set_reminder"}}), "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0,"
          "\"function\":{\"arguments\":\"{\\\"text\\\":\\\"" + hi + "\"}}]}}]}\n",
          "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0,\"function\":{\"arguments\":\"" + lo + "\\\"}\"}}]}}]}\n"},
         {{"llm-tool", R"({"args":"{\"text\":\"😺\"}","name":"set_reminder"})"}, kDone}},
    };
    for (const StreamCase& k : cases) {
        SCOPED_TRACE(k.name);
        RelayRun run = relay_with(stream_of(k.chunks));
        ASSERT_TRUE(run.result.ok()) << run.result.error();
        EXPECT_EQ(run.events, k.events);
    }
}

// The body is written with object keys sorted at every level, so the expected text below is in
// byte order of the keys.
TEST(ChatRelay, RequestCarriesTheKeyAndTheBodyInByteOrder) {
    ChatCall call = sample_call();
    call.messages = Json::parse(R"([{"role":"system","content":"猫"},{"role":"user","content":"hi"}])");
    call.tools = Json::parse(R"([{"type":"function","function":{"name":"emote","parameters":{"type":"object","required":["mood"],"properties":{"mood":{"type":"string"}}}}}])");
    // An empty stream still succeeds and emits only kDone.
    RelayRun run = relay_with(stream_of({}), call);
    ASSERT_TRUE(run.result.ok());
    ASSERT_EQ(run.requests.size(), 1u);
    const http::Request& req = run.requests[0];
    EXPECT_EQ(req.method, "POST");
    // The base address with "/chat/completions" appended.
    EXPECT_EQ(req.url, "https://chat.test/v1/chat/completions");
    const std::vector<std::pair<std::string, std::string>> headers = {
        {"Authorization", "Bearer " + kKey}, {"Content-Type", "application/json"}};
    // Exactly these two headers in this order; the key goes out only in the Authorization header.
    EXPECT_EQ(req.headers, headers);
    // The relay adds max_tokens 300, stream true and temperature 0.9, and writes non-ASCII text as
    // raw UTF-8, not as escapes.
    EXPECT_EQ(req.body,
              R"({"max_tokens":300,"messages":[{"content":"猫","role":"system"},{"content":"hi","role":"user"}],)"
              R"("model":"deepseek-chat","stream":true,"temperature":0.9,)"
              R"("tools":[{"function":{"name":"emote","parameters":{"properties":{"mood":{"type":"string"}},)"
              R"("required":["mood"],"type":"object"}},"type":"function"}]})");
    // Only presence is checked here; the option values are checked in
    // AskBrainRunsAsATaskAndEmitsToEveryPage.
    ASSERT_TRUE(run.options.has_value());
    EXPECT_EQ(run.events, std::vector<Event>{kDone});
}

TEST(ChatRelay, StatusOutsideSuccessAnswersTheHeadOfTheBody) {
    // 21 characters of JSON, then 139 three-byte characters make exactly 160; more follow.
    const std::string head = "{\"error\":{\"message\":\"";
    // head is 21 bytes, so 21 plus 139 characters gives 160 characters while the bytes number 21 +
    // 417 = 438.
    std::string chars;
    for (int i = 0; i < 139; ++i) chars += "错";
    const std::string body = head + chars + "误误误\"}}";
    ScriptedResponse r;
    r.status = 401;
    // The first cut at byte 22 falls one byte into the first three-byte character; the second at
    // byte 323 falls 302 bytes into the characters, which is not a multiple of three.
    r.chunks = {body.substr(0, 22), body.substr(22, 301), body.substr(323)};  // cuts inside characters
    RelayRun run = relay_with(r);
    ASSERT_FALSE(run.result.ok());
    // The text is the status with its reason phrase, then the first 160 characters of the body,
    // whole characters, not bytes; the three extra characters and the closing braces are dropped.
    EXPECT_EQ(run.result.error(), "HTTP 401 Unauthorized: " + head + chars);
    // A status error emits nothing, not even kDone.
    EXPECT_TRUE(run.events.empty());

    // A body that cannot be read counts as empty.
    r.status = 500;
    // A read error after some bytes makes the whole body count as empty, so the text ends right
    // after ": ".
    r.chunks = {std::string("partial"), base::err("connection reset")};
    run = relay_with(r);
    EXPECT_EQ(run.result.error(), "HTTP 500 Internal Server Error: ");
    EXPECT_TRUE(run.events.empty());
}

// A line past the bound, an event nested without end or tool arguments without end are skipped
// like any unreadable line: the answer goes on and ends as usual.
TEST(ChatRelay, StreamPastItsBoundsIsSkipped) {
    // The bound is 1 MiB, 1,048,576 bytes.
    const size_t bound = 1 << 20;
    // A line of exactly n bytes before its line feed, carrying one content piece.
    const std::string frame = "data: {\"choices\":[{\"delta\":{\"content\":\"\"}}]}";
    // Pads the content with n minus the frame's size of 'y', so the line is exactly n bytes before
    // its line feed; n must not be smaller than the frame.
    auto sized_line = [&](size_t n) {
        return "data: {\"choices\":[{\"delta\":{\"content\":\"" + std::string(n - frame.size(), 'y') + "\"}}]}\n";
    };
    // An over-long comment line whose every tail, trimmed, reads as a whole event: any part of it
    // kept once the bound was hit would show as "tail".
    const std::string tail = "data: {\"choices\":[{\"delta\":{\"content\":\"tail\"}}]}";
    // The comment exceeds the bound by its colon and the tail; trimmed of leading spaces, any
    // suffix the relay kept once past the bound would read as a "tail" chunk.
    const std::string long_comment = ":" + std::string(bound, ' ') + tail + "\n";
    std::vector<Piece> in_pieces = {content_line("a")};
    // Pieces of 60,000 bytes make the relay notice the overflow across many reads rather than
    // inside one piece.
    for (size_t at = 0; at < long_comment.size(); at += 60'000) in_pieces.emplace_back(long_comment.substr(at, 60'000));
    in_pieces.emplace_back(content_line("b"));
    // Two argument pieces of bound/2 + 1 bytes total bound + 2, one past the bound once joined;
    // the expected events show that no tool comes out, not even for the emote line that follows.
    const std::string args(bound / 2 + 1, 'x');
    // The bound applies to a line whether it comes whole or in pieces; a line of exactly the bound
    // is still read; nesting too deep and tool arguments too long are skipped like any unreadable
    // line, and the text after them still arrives.
    const StreamCase cases[] = {
        {"a line in many pieces, past the bound", in_pieces, {chunk("a"), chunk("b"), kDone}},
        {"a whole line in one piece, one byte past the bound",
         {content_line("a") + sized_line(bound + 1) + content_line("b")}, {chunk("a"), chunk("b"), kDone}},
        {"a line of exactly the bound is read", {sized_line(bound)},
         {chunk(std::string(bound - frame.size(), 'y')), kDone}},
        {"an event nested 200,000 deep",
         {content_line("a") + "data: {\"choices\":" + std::string(200'000, '[') + std::string(200'000, ']') + "}\n",
          content_line("b")},
         {chunk("a"), chunk("b"), kDone}},
        {"tool arguments past the bound drop the call",
         {content_line("a"), tool_line({{"name", "go_sleep"}, {"arguments", args}}), tool_line({{"arguments", args}}),
          tool_line({{"name", "emote"}, {"arguments", "{}"}}), content_line("b")},
         {chunk("a"), chunk("b"), kDone}},
        {"a last over-long line without a line feed", {content_line("a"), "data: " + std::string(bound + 10, 'x')},
         {chunk("a"), kDone}},
    };
    for (const StreamCase& k : cases) {
        SCOPED_TRACE(k.name);
        RelayRun run = relay_with(stream_of(k.chunks));
        ASSERT_TRUE(run.result.ok()) << run.result.error();
        EXPECT_EQ(run.events, k.events);
    }
    // Just inside the bound, the arguments are handled.
    const std::string long_args(bound - 200, 'y');
    RelayRun run = relay_with(stream_of({tool_line({{"name", "emote"}, {"arguments", long_args}})}));
    ASSERT_TRUE(run.result.ok()) << run.result.error();
    // The tool event and kDone; only the first event's name is checked, not its long payload.
    ASSERT_EQ(run.events.size(), 2u);
    EXPECT_EQ(run.events[0].first, "llm-tool");
}

// An answer calling several tools: the first call arrives whole; a call under another index, or
// with another id, is not merged into it.
TEST(ChatRelay, OnlyTheFirstToolCallIsRead) {
    // The three tool events the cases expect, differing only in their arguments.
    const Event pomodoro{"llm-tool", R"({"args":"{\"work\":50}","name":"start_pomodoro"})"};
    const Event pomodoro_work40{"llm-tool", R"({"args":"{\"work\":40}","name":"start_pomodoro"})"};
    const Event pomodoro40{"llm-tool", R"({"args":"{\"work\":40,\"rest\":10}","name":"start_pomodoro"})"};
    // The second argument of tool_line is the call's index, as the case names show. Only the first
    // call is emitted; another index, another id, or a new name where there is no index or id
    // starts a different call that is ignored; several calls all at index 0 are told apart by
    // their ids; a repeated name keeps joining pieces until the arguments are a whole JSON value,
    // and braces inside quoted text do not count toward that.
    const StreamCase cases[] = {
        {"two calls streamed one after the other",
         {content_line("好"), tool_line({{"name", "start_pomodoro"}, {"arguments", ""}}), tool_line({{"arguments", "{\"work\":"}}),
          tool_line({{"arguments", "50}"}}), tool_line({{"name", "emote"}, {"arguments", ""}}, 1),
          tool_line({{"arguments", "{\"mood\":\"love\"}"}}, 1)},
         {chunk("好"), pomodoro, kDone}},
        {"three calls streamed, the first one numbered 1",
         {tool_line({{"name", "start_pomodoro"}, {"arguments", "{\"work\":"}}, 1), tool_line({{"arguments", "50}"}}, 1),
          tool_line({{"name", "emote"}, {"arguments", "{\"mood\":"}}, 2), tool_line({{"arguments", "\"cry\"}"}}, 2),
          tool_line({{"name", "go_sleep"}, {"arguments", "{}"}}, 3)},
         {pomodoro, kDone}},
        {"three calls in one delta, then a piece of the first",
         {calls_line(Json::parse(R"([{"index":0,"function":{"name":"start_pomodoro","arguments":"{\"work\":"}},)"
                                 R"({"index":1,"function":{"name":"emote","arguments":"{}"}},)"
                                 R"({"index":2,"function":{"name":"go_sleep","arguments":"{}"}}])")),
          calls_line(Json::parse(R"([{"index":2,"function":{"arguments":"x"}},{"index":0,"function":{"arguments":"50}"}}])"))},
         {pomodoro, kDone}},
        {"a call without an index is read as before",
         {calls_line(Json::parse(R"([{"function":{"name":"start_pomodoro","arguments":"{\"work\":"}}])")),
          calls_line(Json::parse(R"([{"function":{"arguments":"50}"}}])"))},
         {pomodoro, kDone}},
        // Without indexes a call is known by its id, or by its name: a new one starts another call.
        {"three calls with ids, no index",
         {calls_line(Json::parse(R"([{"id":"call_1","type":"function","function":{"name":"start_pomodoro","arguments":""}}])")),
          calls_line(Json::parse(R"([{"function":{"arguments":"{\"work\":40,"}}])")),
          calls_line(Json::parse(R"([{"function":{"arguments":"\"rest\":10}"}}])")),
          calls_line(Json::parse(R"([{"id":"call_2","type":"function","function":{"name":"emote","arguments":""}}])")),
          calls_line(Json::parse(R"([{"function":{"arguments":"{\"mood\":\"love\"}"}}])")),
          calls_line(Json::parse(R"([{"id":"call_3","type":"function","function":{"name":"minimize_self","arguments":"{}"}}])"))},
         {pomodoro40, kDone}},
        {"the id repeated in every piece",
         {calls_line(Json::parse(R"([{"id":"a","function":{"name":"start_pomodoro","arguments":"{\"work\":40,"}}])")),
          calls_line(Json::parse(R"([{"id":"a","function":{"arguments":"\"rest\":10}"}}])")),
          calls_line(Json::parse(R"([{"id":"b","function":{"name":"emote","arguments":"{\"mood\":"}}])")),
          calls_line(Json::parse(R"([{"id":"b","function":{"arguments":"\"love\"}"}}])"))},
         {pomodoro40, kDone}},
        {"names alone",
         {calls_line(Json::parse(R"([{"function":{"name":"start_pomodoro","arguments":"{\"work\":40,\"rest\":10}"}}])")),
          calls_line(Json::parse(R"([{"function":{"name":"emote","arguments":"{\"mood\":\"love\"}"}}])")),
          calls_line(Json::parse(R"([{"function":{"name":"minimize_self","arguments":"{}"}}])"))},
         {pomodoro40, kDone}},
        {"two calls with ids in one delta",
         {calls_line(Json::parse(R"([{"id":"a","function":{"name":"start_pomodoro","arguments":"{\"work\":40,\"rest\":10}"}},)"
                                 R"({"id":"b","function":{"name":"emote","arguments":"{\"mood\":\"love\"}"}}])"))},
         {pomodoro40, kDone}},
        // Parallel calls that all say index 0 are told apart by their ids.
        {"two calls numbered 0 with their own ids, each whole",
         {calls_line(Json::parse(R"([{"index":0,"id":"a","function":{"name":"start_pomodoro","arguments":"{\"work\":40}"}}])")),
          calls_line(Json::parse(R"([{"index":0,"id":"b","function":{"name":"emote","arguments":"{\"mood\":\"love\"}"}}])"))},
         {pomodoro_work40, kDone}},
        {"two calls numbered 0 with their own ids, in pieces",
         {calls_line(Json::parse(R"([{"index":0,"id":"a","type":"function","function":{"name":"start_pomodoro","arguments":""}}])")),
          calls_line(Json::parse(R"([{"index":0,"function":{"arguments":"{\"work\":"}}])")),
          calls_line(Json::parse(R"([{"index":0,"function":{"arguments":"40}"}}])")),
          calls_line(Json::parse(R"([{"index":0,"id":"b","type":"function","function":{"name":"emote","arguments":""}}])")),
          calls_line(Json::parse(R"([{"index":0,"function":{"arguments":"{\"mood\":\"love\"}"}}])"))},
         {pomodoro_work40, kDone}},
        {"two calls numbered 0 in one delta",
         {calls_line(Json::parse(R"([{"index":0,"id":"a","function":{"name":"start_pomodoro","arguments":"{\"work\":40}"}},)"
                                 R"({"index":0,"id":"b","function":{"name":"emote","arguments":"{\"mood\":\"love\"}"}}])"))},
         {pomodoro_work40, kDone}},
        // Without index or id, the name each piece repeats keeps the pieces together.
        {"the name repeated in every piece",
         {calls_line(Json::parse(R"([{"function":{"name":"start_pomodoro","arguments":"{\"work\":"}}])")),
          calls_line(Json::parse(R"([{"function":{"name":"start_pomodoro","arguments":"40}"}}])"))},
         {pomodoro_work40, kDone}},
        {"the name repeated in every piece, then another call likewise",
         {calls_line(Json::parse(R"([{"function":{"name":"start_pomodoro","arguments":"{\"work\":"}}])")),
          calls_line(Json::parse(R"([{"function":{"name":"start_pomodoro","arguments":"40}"}}])")),
          calls_line(Json::parse(R"([{"function":{"name":"emote","arguments":"{\"mood\":"}}])")),
          calls_line(Json::parse(R"([{"function":{"name":"emote","arguments":"\"love\"}"}}])"))},
         {pomodoro_work40, kDone}},
        // The same name again, once the call's arguments are whole, starts another call.
        {"two whole calls of one name, in two events",
         {calls_line(Json::parse(R"([{"function":{"name":"start_pomodoro","arguments":"{\"work\":40}"}}])")),
          calls_line(Json::parse(R"([{"function":{"name":"start_pomodoro","arguments":"{\"work\":15}"}}])"))},
         {pomodoro_work40, kDone}},
        {"two whole calls of one name, in one event",
         {calls_line(Json::parse(R"([{"function":{"name":"start_pomodoro","arguments":"{\"work\":40}"}},)"
                                 R"({"function":{"name":"start_pomodoro","arguments":"{\"work\":15}"}}])"))},
         {pomodoro_work40, kDone}},
        {"two calls of one name in pieces, the name in each call's first piece",
         {calls_line(Json::parse(R"([{"function":{"name":"start_pomodoro","arguments":""}}])")),
          calls_line(Json::parse(R"([{"function":{"arguments":"{\"work\":40"}}])")),
          calls_line(Json::parse(R"([{"function":{"arguments":"} "}}])")),
          calls_line(Json::parse(R"([{"function":{"name":"start_pomodoro","arguments":""}}])")),
          calls_line(Json::parse(R"([{"function":{"arguments":"{\"work\":15}"}}])"))},
         {{"llm-tool", R"({"args":"{\"work\":40} ","name":"start_pomodoro"})"}, kDone}},
        {"the name repeated in every piece of two calls of one name",
         {calls_line(Json::parse(R"([{"function":{"name":"start_pomodoro","arguments":"{\"work\":"}}])")),
          calls_line(Json::parse(R"([{"function":{"name":"start_pomodoro","arguments":"40}"}}])")),
          calls_line(Json::parse(R"([{"function":{"name":"start_pomodoro","arguments":"{\"work\":"}}])")),
          calls_line(Json::parse(R"([{"function":{"name":"start_pomodoro","arguments":"15}"}}])"))},
         {pomodoro_work40, kDone}},
        {"a brace inside a text of the arguments ends nothing",
         {calls_line(Json::parse(R"([{"function":{"name":"set_reminder","arguments":"{\"text\":\"}\\\"}"}}])")),
          calls_line(Json::parse(R"([{"function":{"name":"set_reminder","arguments":"\",\"minutes\":5}"}}])"))},
         {{"llm-tool", R"({"args":"{\"text\":\"}\\\"}\",\"minutes\":5}","name":"set_reminder"})"}, kDone}},
    };
    // Same loop as the other tables: a fresh relay for each case and a full comparison of events.
    for (const StreamCase& k : cases) {
        SCOPED_TRACE(k.name);
        RelayRun run = relay_with(stream_of(k.chunks));
        ASSERT_TRUE(run.result.ok()) << run.result.error();
        EXPECT_EQ(run.events, k.events);
    }
}

// An error body is read only as far as its shown head needs; a peer that sends without end is
// not read to its end.
TEST(ChatRelay, ErrorBodyIsReadOnlyAsFarAsABound) {
    // Sixty-four pieces of 64 KiB give 4 MiB of 'e' ahead of a read error.
    ScriptedResponse r;
    r.status = 500;
    for (int i = 0; i < 64; ++i) r.chunks.emplace_back(std::string(64 << 10, 'e'));
    r.chunks.emplace_back(base::err("read past the bound"));
    RelayRun run = relay_with(r);
    // The text shows 160 bytes of 'e' rather than an empty body, so reading stopped before the
    // read error: a body read to that error would count as empty, as
    // StatusOutsideSuccessAnswersTheHeadOfTheBody shows.
    EXPECT_EQ(run.result.error(), "HTTP 500 Internal Server Error: " + std::string(160, 'e'));
    EXPECT_TRUE(run.events.empty());
}

// A client failure passes the client's own text through as the result.
TEST(ChatRelay, FailuresAnswerTheClientTextAndEndTheEvents) {
    // A stream that breaks: what was emitted stays, neither tool nor done follows.
    RelayRun run = relay_with(stream_of({content_line("a") + tool_line({{"name", "go_sleep"}}), base::err("timed out after 90000 ms")}));
    // The timeout text is returned unchanged, with no prefix added.
    EXPECT_EQ(run.result.error(), "timed out after 90000 ms");
    // The chunk sent before the break stays; the pending go_sleep call is dropped and no kDone
    // follows.
    EXPECT_EQ(run.events, std::vector<Event>{chunk("a")});

    // A failure to connect: the client's text, no events.
    run = relay_with(stream_of({content_line("a")}), sample_call(),
                     [](const ScriptedResponse&) -> base::Result<ScriptedResponse> { return base::err("could not connect"); });
    // The hook fails the send after the request was recorded, so requests holds one entry while no
    // event was emitted.
    EXPECT_EQ(run.result.error(), "could not connect");
    EXPECT_TRUE(run.events.empty());
}

// Services and proxies report quota and rate errors as an event after a 200: it is the answer,
// like a status error's body; what was streamed before it stays, no tool and no end follow.
TEST(ChatRelay, AnErrorInsideTheStreamIsTheAnswer) {
    // "bad key " plus the key plus a space plus 200 'x'; after masking, "bad key *** " is 12
    // characters, so a 160-character cut keeps 148 'x', which shows masking happens before
    // cutting.
    const std::string echoed = "bad key " + kKey + " " + std::string(200, 'x');
    struct Case {
        const char* name;
        std::vector<Piece> chunks;
        std::vector<Event> events;
        std::string error;
    };
    // An error event ends the answer as a failure and later lines are not read; a begun tool call
    // is dropped; a held half pair is first emitted as U+FFFD; an error without a message shows as
    // its JSON text and an error given as a string shows as that string.
    const Case cases[] = {
        {"at the start", {"data: {\"error\":{\"message\":\"Rate limit reached\",\"type\":\"requests\"}}\n\n", content_line("never")},
         {}, "Rate limit reached"},
        {"mid-answer, with a tool call begun",
         {content_line("半句"), tool_line({{"name", "go_sleep"}, {"arguments", "{}"}}),
          "data: {\"error\":{\"message\":\"quota exceeded\"}}\n", content_line("lost")},
         {chunk("半句")}, "quota exceeded"},
        {"with half a character held", {raw_content_line("a\\ud83d"), "data: {\"error\":{\"message\":\"cut\"}}\n"},
         {chunk("a"), chunk(kFffd)}, "cut"},
        {"the key masked before the text is cut", {"data: " + shell::json_text(Json{{"error", {{"message", echoed}}}}) + "\n"},
         {}, "bad key *** " + std::string(148, 'x')},
        {"without a message", {"data: {\"error\":{\"code\":429}}\n"}, {}, "{\"code\":429}"},
        {"as a text", {"data: {\"error\":\"overloaded\"}\n"}, {}, "overloaded"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        RelayRun run = relay_with(stream_of(k.chunks));
        ASSERT_FALSE(run.result.ok());
        EXPECT_EQ(run.result.error(), k.error);
        EXPECT_EQ(run.events, k.events);
    }
    // A null error beside the answer is no error.
    RelayRun run = relay_with(stream_of({"data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}],\"error\":null}\n"}));
    ASSERT_TRUE(run.result.ok()) << run.result.error();
    EXPECT_EQ(run.events, (std::vector<Event>{chunk("a"), kDone}));
}

// A service that refuses with one JSON error under status 200, without a stream, has failed: its
// message is the answer, the key masked, and no event comes.
TEST(ChatRelay, AWholeJsonErrorUnderStatus200IsTheAnswer) {
    // A single JSON error object with no "data:" framing, sent under status 200.
    const std::string balance =
        R"({"error":{"message":"余额不足","type":"unknown_error","param":null,"code":"invalid_request_error"}})";
    const std::string pretty = "{\n  \"error\": {\n    \"message\": \"余额不足\"\n  }\n}";
    // The cut lands one byte into the second character of the message, splitting it across two
    // pieces.
    const size_t cut = pretty.find("额") + 1;  // inside the character
    // The message echoes the key, so this body checks that masking applies to this kind of error
    // too.
    const std::string echoed = shell::json_text(Json{{"error", {{"message", "key " + kKey + " has no balance"}}}});
    struct Case {
        const char* name;
        std::vector<Piece> chunks;
        std::string error;
    };
    // Only the error's message is the answer, whether the object comes in one piece, ends with a
    // line feed, spans several lines or is cut inside a character; a string error is shown as it
    // is.
    const Case cases[] = {
        {"in one piece, no line feed", {balance}, "余额不足"},
        {"ended by a line feed", {balance + "\n"}, "余额不足"},
        {"over several lines, cut inside a character", {pretty.substr(0, cut), pretty.substr(cut)}, "余额不足"},
        {"as a text", {R"({"error":"overloaded"})"}, "overloaded"},
        {"the key masked", {echoed}, "key *** has no balance"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        RelayRun run = relay_with(stream_of(k.chunks));
        ASSERT_FALSE(run.result.ok());
        EXPECT_EQ(run.result.error(), k.error);
        EXPECT_TRUE(run.events.empty());
    }
    // Any other body without a stream reports no error: the answer simply ends.
    for (const std::string body : {R"({"error":null,"choices":[]})", R"({"choices":[{"message":{"content":"喵"}}]})",
                                   "not json", ""}) {
        SCOPED_TRACE(body);
        RelayRun run = relay_with(stream_of({body}));
        ASSERT_TRUE(run.result.ok()) << run.result.error();
        EXPECT_EQ(run.events, std::vector<Event>{kDone});
    }
}

// Servers echo a key inside JSON, where a / may be written \/ and any character as \uXXXX: every
// form is masked, a part of the key is not.
TEST(ChatRelay, AKeyEchoedJsonEscapedIsMasked) {
    // A key holding '/', '+' and '=', characters a JSON writer may escape.
    const std::string key = "sk-ab/cd+ef/gh==";
    std::string all_escaped;
    for (char c : key) {
        char esc[8];
        std::snprintf(esc, sizeof esc, "\\u%04x", static_cast<unsigned>(c));
        all_escaped += esc;
    }
    // Every form below must mask to the same result; the doubled and tripled backslashes model a
    // message string that holds an escaped error which itself holds the key.
    const std::pair<const char*, std::string> forms[] = {
        {"as sent", key},
        {"slashes escaped", "sk-ab\\/cd+ef\\/gh=="},
        {"every character escaped", all_escaped},
        {"upper-case hex beside plain characters", "sk-ab\\u002Fcd+ef/gh\\u003D="},
        // JSON inside JSON: a proxy's message string holding the service's error.
        {"escaped twice", R"(sk-ab\\/cd\\u002Bef\\\/gh\\u003d=)"},
        {"escaped three times", R"(sk-ab\\\\\\\/cd\\\\u002bef/gh==)"},
    };
    for (const auto& [name, echoed] : forms) {
        SCOPED_TRACE(name);
        ScriptedResponse r;
        r.status = 401;
        // The echoed form sits inside a 401 body, so the error text includes the body's head.
        r.chunks = {"{\"error\":{\"message\":\"Incorrect API key provided: " + echoed + ". See docs\"}}"};
        RelayRun run = relay_with(r, sample_call(key));
        // Only the key, in whichever form, becomes "***"; the rest of the body stays as it was.
        EXPECT_EQ(run.result.error(), "HTTP 401 Unauthorized: {\"error\":{\"message\":\"Incorrect API key provided: ***. See docs\"}}");
    }
    // The secret is an emoji, a quote and a backslash; the text writes them as an escaped pair, an
    // escaped quote and an escaped backslash, and all three become one "***".
    EXPECT_EQ(mask_secret("a \\ud83d\\ude3a\\\"b\\\\ c", "😺\"b\\"), "a *** c");
    EXPECT_EQ(mask_secret(R"(401: {"message":"{\"error\":\"bad key sk-bar\\/Zq\\u002Bkey7\"}"})", "sk-bar/Zq+key7"),
              R"(401: {"message":"{\"error\":\"bad key ***\"}"})");
    // Escaped twice: a pair's halves, and a backslash of the key before a character written \u.
    EXPECT_EQ(mask_secret(R"(a \\ud83d\\ude3a\\\\\\u002F c)", "😺\\/"), "a *** c");
    EXPECT_EQ(mask_secret(R"(a \\\\\\/ c)", "\\/"), "a *** c");
    // Text holding only leading parts of the key is left unmasked.
    EXPECT_EQ(mask_secret("sk-ab\\/cd and sk-ab/cd+ef\\/g", key), "sk-ab\\/cd and sk-ab/cd+ef\\/g");
    // An escaped-twice form that stops one '=' short of the key is only a part of it and stays as
    // written.
    EXPECT_EQ(mask_secret(R"(sk-ab\\/cd+ef\\/gh= \\)", key), R"(sk-ab\\/cd+ef\\/gh= \\)");
    // A key of backslashes against a long run of them has more splits than can be tried: the
    // answer still comes, and what could not be read is masked, not shown.
    const std::string run(64 << 10, '\\');
    // No key lies after this run, yet the rest of the text is masked because the search gave up;
    // showing it could have shown a key.
    EXPECT_EQ(mask_secret("401: " + run + "y", "\\\\\\\\\\\\x"), "401: ***");
    // With the key's final 'x' present the result is the same single "***" from the run onward.
    EXPECT_EQ(mask_secret("401: " + run + "x", "\\\\\\\\\\\\x"), "401: ***");
}

// A named request's events carry its name, so the page can tell them from an older request's.
TEST(ChatRelay, EventsOfANamedRequestCarryItsName) {
    ChatCall call = sample_call();
    // The request name is copied into every payload, including the one for llm-done.
    call.request = "k3.2";
    RelayRun run = relay_with(stream_of({content_line("喵"), tool_line({{"name", "go_sleep"}, {"arguments", "{}"}})}), call);
    ASSERT_TRUE(run.result.ok()) << run.result.error();
    // With sorted keys, "request" comes after "args" and "name" and before "text".
    const std::vector<Event> expected = {{"llm-chunk", R"({"request":"k3.2","text":"喵"})"},
                                         {"llm-tool", R"({"args":"{}","name":"go_sleep","request":"k3.2"})"},
                                         {"llm-done", R"({"request":"k3.2"})"}};
    EXPECT_EQ(run.events, expected);
}

TEST(ChatRelay, KeyWithControlCharactersIsRefusedBeforeSending) {
    // CR LF with a further header, a trailing LF, an embedded NUL and a leading CR; the explicit
    // length of eight keeps the NUL inside the string.
    for (const std::string& bad : {kKey + "\r\nX-Evil: 1", kKey + "\n", std::string("sk-ab\0cd", 8), "\r" + kKey}) {
        SCOPED_TRACE(testing::PrintToString(bad));
        // Output is captured so the test can show that the bad key is not printed either.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        RelayRun run = relay_with(stream_of({content_line("a")}), sample_call(bad));
        const std::string out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
        ASSERT_FALSE(run.result.ok());
        // The error names the cause without quoting the key.
        EXPECT_NE(run.result.error().find("control character"), std::string::npos) << run.result.error();
        EXPECT_EQ(run.result.error().find(kKey), std::string::npos);
        // The key is refused before any request is made.
        EXPECT_TRUE(run.requests.empty()) << "nothing is sent";
        EXPECT_TRUE(run.events.empty());
        // Searching for "sk-" rather than the full key also covers the NUL case, whose key shares
        // no text with kKey.
        EXPECT_EQ(out.find("sk-"), std::string::npos);
    }
}

TEST(ChatRelay, TheKeyNeverReachesAnErrorTextOrTheOutput) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    ScriptedResponse echoed;
    echoed.status = 401;
    // The key is split across two body pieces, so masking must work on the body after the pieces
    // are joined.
    echoed.chunks = {std::string("{\"error\":\"bad key " + kKey.substr(0, 10)), kKey.substr(10) + "\"}"};
    RelayRun by_body = relay_with(echoed);
    // The client's own error text echoes the Authorization header with the key.
    RelayRun by_client = relay_with(stream_of({}), sample_call(), [](const ScriptedResponse&) -> base::Result<ScriptedResponse> {
        return base::err("refused header Authorization: Bearer " + kKey);
    });
    const std::string out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    EXPECT_EQ(by_body.result.error(), "HTTP 401 Unauthorized: {\"error\":\"bad key ***\"}");
    EXPECT_EQ(by_client.result.error(), "refused header Authorization: Bearer ***");
    // The captured stdout and stderr of both runs hold no copy of the key.
    EXPECT_EQ(out.find(kKey), std::string::npos);
}

// The command end: a task, real events through the application handle, the base from the
// environment, the time-outs handed to the client.
TEST(ChatRelay, AskBrainRunsAsATaskAndEmitsToEveryPage) {
    // Events arrive from the task's thread, so the sink guards its lists with this lock.
    std::mutex lock;
    std::vector<Event> events;
    std::vector<std::thread::id> threads;
    AppState state;
    YarnHost yarn;
    // The application handle gets the two state objects keyed by their type, and an emit callback
    // that records each event and the thread it came from.
    shell::App app = shell::testing::make_app(
        {{std::type_index(typeid(AppState)), &state}, {std::type_index(typeid(YarnHost)), &yarn}},
        [&](const std::string& event, const std::string& payload) {
            std::lock_guard<std::mutex> g(lock);
            events.emplace_back(event, payload);
            threads.push_back(std::this_thread::get_id());
        });
    std::vector<http::Request> requests;
    std::optional<http::ClientOptions> options;
    ChatServices services;
    // The store is left null; this path does not need one.
    services.store = nullptr;
    services.make_client = [&](const http::ClientOptions& o) -> base::Result<std::unique_ptr<http::Client>> {
        options = o;
        // Every request gets the same stream: one content line and one go_sleep call.
        return std::unique_ptr<http::Client>(new platform::fake::HttpClient([&](const http::Request& req) {
            requests.push_back(req);
            return base::Result<ScriptedResponse>(stream_of({content_line("喵"), tool_line({{"name", "go_sleep"}, {"arguments", "{}"}})}));
        }));
    };
    // Installs the fake client factory; it is reset after the answer so later tests do not use it.
    set_chat_services(services);
    // Points the chat-address environment variable at a local HTTPS address, overwriting any
    // value.
    setenv("MEWLARK_CHAT_URL", "https://127.0.0.1:4443/api", 1);

    auto probe = std::make_shared<test::Probe>();
    shell::Invocation inv = test::invocation(
        "ask_brain", R"({"apiKey":"sk-1","model":"deepseek-chat","messages":[],"tools":[]})", probe);
    // dispatch_command returning true means the command was accepted; its answer arrives later
    // through the probe.
    ASSERT_TRUE(dispatch_command(app, inv));
    auto answer = probe->wait();
    // The variable is cleared before any ASSERT so that a failing assertion cannot leave it set
    // for later tests.
    unsetenv("MEWLARK_CHAT_URL");
    set_chat_services({});

    ASSERT_TRUE(answer.has_value());
    EXPECT_TRUE(answer->ok) << answer->json;
    // A successful ask_brain answers null; the text and tool went out as events instead.
    EXPECT_EQ(answer->json, "null");
    // The answer came from another thread, so the command ran as a task.
    EXPECT_NE(answer->thread, std::this_thread::get_id());
    const std::vector<Event> expected = {chunk("喵"), {"llm-tool", R"({"args":"{}","name":"go_sleep"})"}, kDone};
    EXPECT_EQ(events, expected);
    // Every event was emitted on the thread that answered.
    for (auto t : threads) EXPECT_EQ(t, answer->thread);
    ASSERT_EQ(requests.size(), 1u);
    // The base address from the environment with "/chat/completions" appended.
    EXPECT_EQ(requests[0].url, "https://127.0.0.1:4443/api/chat/completions");
    ASSERT_TRUE(options.has_value());
    // A 15 s connect timeout and a 90 s total timeout are handed to the client.
    EXPECT_EQ(options->connect_timeout, std::chrono::milliseconds(15000));
    EXPECT_EQ(options->total_timeout, std::chrono::milliseconds(90000));
    EXPECT_FALSE(options->allow_redirect) << "a redirect would carry the key elsewhere";
}

// chat_base_url takes the environment variable when it is set and not empty, and the built-in
// default otherwise.
TEST(ChatRelay, BaseAddressComesFromTheBuildUnlessTheEnvironmentNamesOne) {
    unsetenv("MEWLARK_CHAT_URL");
    EXPECT_EQ(chat_base_url(), "https://api.deepseek.com");
    // An empty value counts as unset.
    setenv("MEWLARK_CHAT_URL", "", 1);
    EXPECT_EQ(chat_base_url(), "https://api.deepseek.com");
    setenv("MEWLARK_CHAT_URL", "https://127.0.0.1:9/x", 1);
    EXPECT_EQ(chat_base_url(), "https://127.0.0.1:9/x");
    unsetenv("MEWLARK_CHAT_URL");

    // A plain-text address would carry the key in the clear: refused, nothing sent.
    std::vector<http::Request> sent;
    auto factory = [&](const http::ClientOptions&) -> base::Result<std::unique_ptr<http::Client>> {
        return std::unique_ptr<http::Client>(new platform::fake::HttpClient([&](const http::Request& r) {
            sent.push_back(r);
            return base::Result<ScriptedResponse>(stream_of({}));
        }));
    };
    // relay_chat is called directly with a plain http base address and an event sink that ignores
    // events.
    auto r = relay_chat(sample_call(), {"http://127.0.0.1:8080"}, factory, [](const std::string&, const Json&) {});
    ASSERT_FALSE(r.ok());
    // The refusal names the scheme it requires, and nothing reaches the client.
    EXPECT_NE(r.error().find("https://"), std::string::npos);
    EXPECT_TRUE(sent.empty());
}

}  // namespace
}  // namespace mewlark::chat
