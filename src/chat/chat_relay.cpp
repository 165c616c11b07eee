#include "chat/chat_relay.h"

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "chat/text.h"

namespace mewlark::chat {
namespace http = platform::http;

namespace {

constexpr size_t kErrorBodyChars = 160;
// Far more than the 160 characters shown, with room for an echoed key to be masked whole.
constexpr size_t kErrorBodyMaxBytes = 64 << 10;
// An honest stream line is one small event; a line or a tool call's arguments past this are dropped.
constexpr size_t kStreamLineMaxBytes = 1 << 20;

// A header value cannot carry control characters; catching them here keeps the key out of the
// client's own error text and sends nothing.
bool holds_control(std::string_view key) {
    for (unsigned char c : key)
        if (c < 0x20 || c == 0x7F) return true;
    return false;
}

// The body up to kErrorBodyMaxBytes, the rest left unread; a failure to read counts as an empty
// body.
std::string read_body(http::Response& response) {
    std::string body;
    while (body.size() < kErrorBodyMaxBytes) {
        auto piece = response.next_chunk();
        if (!piece) return {};
        if (!piece->has_value()) return body;
        body.append(**piece, 0, kErrorBodyMaxBytes - body.size());
    }
    return body;
}

const Json* member(const Json& v, const char* key) {
    if (!v.is_object()) return nullptr;
    auto it = v.find(key);
    return it == v.end() ? nullptr : &*it;
}

const Json* first_element(const Json* v) {
    if (!v || !v->is_array() || v->empty()) return nullptr;
    return &(*v)[0];
}

// The text of an error event: its message, else the error as it came.
std::string stream_error(const Json& error) {
    const Json* message = error.is_string() ? &error : member(error, "message");
    if (message && message->is_string() && !message->get_ref<const std::string&>().empty())
        return base::wtf8_to_utf8(message->get_ref<const std::string&>());
    return shell::json_text(error);
}

// The error an event or a whole body reports, when it reports one.
const Json* error_of(const Json& event) {
    const Json* error = member(event, "error");
    return error && (error->is_object() || error->is_string()) ? error : nullptr;
}

}  // namespace

std::string_view default_chat_base() { return MEWLARK_CHAT_BASE_URL; }

std::string chat_base_url() {
    const char* env = std::getenv("MEWLARK_CHAT_URL");
    if (env && *env) return env;
    return std::string(default_chat_base());
}

std::string chat_request_body(const ChatCall& call) {
    Json body = Json::object();
    body["max_tokens"] = 300;
    body["messages"] = call.messages;
    body["model"] = call.model;
    body["stream"] = true;
    body["temperature"] = 0.9;
    body["tools"] = call.tools;
    return shell::json_text(body);
}

std::string http_status_error(int status, std::string_view body, std::string_view api_key) {
    const std::string text = mask_secret(base::utf8_lossy(body, base::Replace::EachRun), api_key);
    return "HTTP " + std::to_string(status) + " " + http::reason_phrase(status) + ": " +
           std::string(first_chars(text, kErrorBodyChars));
}

base::Result<void> ChatStream::feed(std::string_view bytes) {
    // Kept until the first event: a body that never has one may be a whole JSON error.
    if (!events_seen_)
        plain_body_.append(bytes.substr(0, kErrorBodyMaxBytes - std::min(kErrorBodyMaxBytes, plain_body_.size())));
    for (;;) {
        const size_t lf = bytes.find('\n');
        const std::string_view piece = bytes.substr(0, lf);
        // A line past the bound is dropped as it comes, up to its line feed: it is never kept.
        if (!skipping_ && buffer_.size() + piece.size() > kStreamLineMaxBytes) {
            buffer_.clear();
            skipping_ = true;
        }
        if (!skipping_) buffer_.append(piece);
        if (lf == std::string_view::npos) return {};
        bytes.remove_prefix(lf + 1);
        if (skipping_) {
            skipping_ = false;
            continue;
        }
        const std::string line = base::utf8_lossy(buffer_, base::Replace::EachRun);
        buffer_.clear();
        if (auto r = handle_line(trim_space(line)); !r) return r;
    }
}

void ChatStream::emit_text(const std::string& piece) {
    std::string text = held_half_ + piece;
    held_half_.clear();
    if (text.size() >= 3 && base::wtf8_surrogate_at(text, text.size() - 3, true)) {
        held_half_ = text.substr(text.size() - 3);
        text.resize(text.size() - 3);
        if (text.empty()) return;  // nothing to show until the other half comes
    }
    emit_("llm-chunk", base::wtf8_to_utf8(text));
}

void ChatStream::end_text() {
    if (held_half_.empty()) return;
    held_half_.clear();
    emit_("llm-chunk", std::string(base::kReplacement));
}

void ChatStream::ValueEnd::feed(std::string_view piece) {
    for (const char c : piece) {
        const bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r';
        if (closed) {
            after = after || !space;
        } else if (in_string) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') {
                in_string = false;
                closed = depth == 0;
            }
        } else if (space) {
            closed = scalar && depth == 0;
        } else if (c == '"') {
            in_string = started = true;
        } else if (c == '{' || c == '[') {
            ++depth;
            started = true;
        } else if (c == '}' || c == ']') {
            closed = --depth <= 0;
            after = depth < 0;
        } else if (!started) {
            started = scalar = true;
        }
    }
}

bool ChatStream::args_whole() const {
    const ValueEnd& e = args_end_;
    if (!e.started || e.after || e.in_string || e.depth != 0 || !(e.closed || e.scalar)) return false;
    return static_cast<bool>(shell::parse_json(tool_args_, kStreamLineMaxBytes, shell::JsonText::Wobbly));
}

// A piece with another index than the first call's is of another call. Otherwise a new id starts
// another call, and so does, without an index to go by, a name other than the current call's, or
// the same name again once the call's arguments are whole; a piece with none of these goes on with
// the call before it.
bool ChatStream::move_to_call_of(const Json& entry) {
    const Json* index = member(entry, "index");
    const Json* id = member(entry, "id");
    if (id && (!id->is_string() || id->get_ref<const std::string&>().empty())) id = nullptr;
    const Json* function = member(entry, "function");
    const Json* name = function ? member(*function, "name") : nullptr;
    if (name && (!name->is_string() || name->get_ref<const std::string&>().empty())) name = nullptr;
    if (!call_seen_) {
        call_seen_ = true;
        if (index) first_index_ = *index;
        if (id) first_id_ = id->get<std::string>();
    } else if (index && first_index_ && *index != *first_index_) {
        return false;
    } else if (id) {
        in_first_call_ = first_id_ == id->get<std::string>();
        call_name_.clear();
    } else if (name && !(index && first_index_) && !call_name_.empty() &&
               (name->get<std::string>() != call_name_ || (in_first_call_ && args_whole()))) {
        in_first_call_ = false;
    }
    if (name) call_name_ = name->get<std::string>();
    return in_first_call_;
}

void ChatStream::read_call(const Json& function) {
    if (const Json* name = member(function, "name"); name && name->is_string())
        tool_name_ = base::wtf8_to_utf8(name->get_ref<const std::string&>());
    if (const Json* args = member(function, "arguments"); args && args->is_string()) {
        const std::string& piece = args->get_ref<const std::string&>();
        // Arguments past the bound cannot be whole: the call is dropped, the answer goes on.
        if (piece.size() > kStreamLineMaxBytes - tool_args_.size()) {
            tool_spoiled_ = true;
            tool_name_.clear();
            tool_args_.clear();
            return;
        }
        tool_args_ += piece;
        args_end_.feed(piece);
    }
}

base::Result<void> ChatStream::handle_line(std::string_view line) {
    constexpr std::string_view kData = "data:";
    if (!line.starts_with(kData)) return {};
    if (!events_seen_) {
        events_seen_ = true;
        plain_body_ = std::string();
    }
    const std::string_view payload = trim_space(line.substr(kData.size()));
    if (payload == "[DONE]") return {};  // the end of the stream ends the reading, not this line
    // Not JSON, or nested past the bound: an unreadable line, skipped. A lone surrogate is kept
    // for the neighbouring event's half.
    const shell::JsonRead read = shell::parse_json(payload, kStreamLineMaxBytes, shell::JsonText::Wobbly);
    if (!read) return {};
    const Json& event = read.value;
    // Quota and rate errors come this way from several services and proxies, after a 200.
    if (const Json* error = error_of(event)) return base::err(stream_error(*error));
    const Json* delta = member(event, "choices");
    delta = first_element(delta);
    delta = delta ? member(*delta, "delta") : nullptr;
    if (!delta) return {};
    if (const Json* content = member(*delta, "content"); content && content->is_string())
        emit_text(content->get_ref<const std::string&>());
    const Json* calls = member(*delta, "tool_calls");
    if (!calls || !calls->is_array()) return {};
    for (const Json& entry : *calls) {
        const Json* function = member(entry, "function");
        if (!function || !function->is_object()) continue;
        if (move_to_call_of(entry) && !tool_spoiled_) read_call(*function);
    }
    return {};
}

base::Result<void> ChatStream::finish() {
    buffer_.clear();
    end_text();
    // A service that answers with one JSON error, status 200 and no stream, has failed too.
    if (!events_seen_) {
        const shell::JsonRead read =
            shell::parse_json(base::utf8_lossy(plain_body_, base::Replace::EachRun), kStreamLineMaxBytes);
        if (const Json* error = read ? error_of(read.value) : nullptr) return base::err(stream_error(*error));
    }
    if (!tool_name_.empty()) {
        Json tool = Json::object();
        tool["args"] = base::wtf8_to_utf8(tool_args_);
        tool["name"] = tool_name_;
        emit_("llm-tool", tool);
    }
    emit_("llm-done", true);
    return {};
}

namespace {

base::Result<void> relay(const ChatCall& call, const RelaySettings& settings,
                          const ClientFactory& make_client, const Emit& send_event) {
    http::ClientOptions options;
    options.connect_timeout = settings.connect_timeout;
    options.total_timeout = settings.total_timeout;
    auto client = make_client(options);
    if (!client) return base::err(client.error());

    if (holds_control(call.api_key))
        return base::err("the API key holds a control character (CR, LF, NUL or another); nothing was sent");
    if (!http::is_https(settings.base_url))
        return base::err("the chat service address does not begin with https://; nothing was sent");

    http::Request request;
    request.method = "POST";
    request.url = settings.base_url + "/chat/completions";
    request.headers = {{"Authorization", "Bearer " + call.api_key},
                       {"Content-Type", "application/json"}};
    request.body = chat_request_body(call);

    auto response = (*client)->send(request);
    if (!response) return base::err(response.error());
    http::Response& r = **response;
    if (r.status() < 200 || r.status() > 299) return base::err(http_status_error(r.status(), read_body(r), call.api_key));

    // The service's own error is shown like a status error's body: the key masked before the text
    // is cut.
    auto service_error = [&](const std::string& e) {
        return base::err(std::string(first_chars(mask_secret(e, call.api_key), kErrorBodyChars)));
    };
    ChatStream stream(send_event);
    for (;;) {
        auto piece = r.next_chunk();
        if (!piece) {
            stream.end_text();
            return base::err(piece.error());
        }
        if (!piece->has_value()) break;
        if (auto fed = stream.feed(**piece); !fed) {
            stream.end_text();
            return service_error(fed.error());
        }
    }
    if (auto done = stream.finish(); !done) return service_error(done.error());
    return {};
}

// The events of a named request carry its name: the piece of text under `text`, the tool call
// with its `args` and `name`, the end alone.
Emit tagged(const Emit& send_event, const std::string& request) {
    return [send_event, request](const std::string& event, const Json& payload) {
        Json tagged_payload = Json::object();
        if (payload.is_object()) tagged_payload = payload;
        else if (payload.is_string()) tagged_payload["text"] = payload;
        tagged_payload["request"] = request;
        send_event(event, tagged_payload);
    };
}

}  // namespace

base::Result<void> relay_chat(const ChatCall& call, const RelaySettings& settings,
                               const ClientFactory& make_client, const Emit& send_event) {
    auto r = relay(call, settings, make_client, call.request ? tagged(send_event, *call.request) : send_event);
    if (!r) return base::err(mask_secret(r.error(), call.api_key));
    return r;
}

}  // namespace mewlark::chat
