#pragma once
// The streaming chat relay: one request to the chat service, its answer relayed as events.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"
#include "platform/http.h"
#include "shell/json.h"

namespace mewlark::chat {

using shell::Json;

struct ChatCall {
    std::string api_key;
    std::string model;
    Json messages;
    Json tools;
    // The asker's name for this request: when given, every event of it carries it as `request`,
    // so a page can tell an older request's events from the one it waits for.
    std::optional<std::string> request;
};

struct RelaySettings {
    std::string base_url;  // the service's base; the request goes to base + "/chat/completions"
    std::chrono::milliseconds connect_timeout{15000};
    std::chrono::milliseconds total_timeout{90000};  // the whole exchange, streamed body included
};

using ClientFactory = std::function<base::Result<std::unique_ptr<platform::http::Client>>(
    const platform::http::ClientOptions&)>;
// Emits one event to every page; failures to emit are the emitter's to swallow.
using Emit = std::function<void(const std::string& event, const Json& payload)>;

// The build's setting for the base address.
std::string_view default_chat_base();
// The base address: MEWLARK_CHAT_URL when set and not empty, else the build's setting.
std::string chat_base_url();

// The request body, keys in byte order at every level.
std::string chat_request_body(const ChatCall& call);

// The error answer for a status outside 200-299: "HTTP 401 Unauthorized: " + the body's first
// 160 characters, with any occurrence of the key masked first.
std::string http_status_error(int status, std::string_view body, std::string_view api_key = {});

// The streaming state of one call: feed it the body's bytes as they arrive, then finish it. A
// line past the stream's bound, or an event nested too deep, is skipped like any unreadable line;
// a tool call whose arguments outgrow the bound is dropped. Only the answer's first tool call is
// read. A body without any event that is one JSON error fails like an error event.
class ChatStream {
public:
    explicit ChatStream(Emit send_event) : emit_(std::move(send_event)) {}
    // An error the service sends inside the stream ends it: its message is the answer.
    base::Result<void> feed(std::string_view bytes);
    // A last line without a line feed is dropped; then llm-tool and llm-done, or the error a body
    // without events reports.
    base::Result<void> finish();
    // Any end, finished or not: half a character still held back is shown as U+FFFD.
    void end_text();

private:
    base::Result<void> handle_line(std::string_view line);
    void emit_text(const std::string& piece);
    // Moves to the call a tool-call piece belongs to; answers whether that is the first call.
    bool move_to_call_of(const Json& entry);
    void read_call(const Json& function);
    Emit emit_;
    // Raw bytes: lines are cut on line-feed bytes and decoded whole, so a character split across
    // two network chunks stays intact.
    std::string buffer_;
    bool skipping_ = false;  // inside a line past the bound, dropped up to its line feed
    // A high surrogate that ended the last text piece, in WTF-8: the next piece may begin with its
    // low half (a service that cuts the answer every few UTF-16 units).
    std::string held_half_;
    std::string tool_name_;
    std::string tool_args_;  // WTF-8: a character may be cut between two pieces
    // Which call the tool deltas belong to: the first is known by its index and its id or, without
    // an index, by its id or its name; a delta that starts another call, and the pieces after it,
    // are not read.
    bool call_seen_ = false;
    bool in_first_call_ = true;
    std::optional<Json> first_index_;
    std::optional<std::string> first_id_;
    std::string call_name_;  // the current call's name, as its pieces gave it
    // Whether the first call's arguments so far end one whole JSON value: a structural scan as they
    // come, so a name repeated with every piece costs no parse of all that came before.
    struct ValueEnd {
        int depth = 0;
        bool started = false, scalar = false, closed = false, after = false;
        bool in_string = false, escaped = false;
        void feed(std::string_view piece);
    };
    ValueEnd args_end_;
    bool args_whole() const;
    // The body as it came, up to a bound, until its first event.
    bool events_seen_ = false;
    std::string plain_body_;
    bool tool_spoiled_ = false;
};

// Runs one call: answers nothing on a normal end, or the error text. The key never appears in an
// error text.
base::Result<void> relay_chat(const ChatCall& call, const RelaySettings& settings,
                               const ClientFactory& make_client, const Emit& send_event);

}  // namespace mewlark::chat
