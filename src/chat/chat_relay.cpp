#include "chat/chat_relay.h"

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

void ChatStream::feed(std::string_view bytes) {
    for (;;) {
        const size_t lf = bytes.find('\n');
        const std::string_view piece = bytes.substr(0, lf);
        // A line past the bound is dropped as it comes, up to its line feed: it is never kept.
        if (!skipping_ && buffer_.size() + piece.size() > kStreamLineMaxBytes) {
            buffer_.clear();
            skipping_ = true;
        }
        if (!skipping_) buffer_.append(piece);
        if (lf == std::string_view::npos) return;
        bytes.remove_prefix(lf + 1);
        if (skipping_) {
            skipping_ = false;
            continue;
        }
        const std::string line = base::utf8_lossy(buffer_, base::Replace::EachRun);
        buffer_.clear();
        handle_line(trim_space(line));
    }
}

const Json* ChatStream::first_call(const Json* calls) const {
    if (!calls || !calls->is_array()) return nullptr;
    if (!first_index_) return first_element(calls);
    // Once the first call's index is known, a call under another index is a later call: not read.
    for (const Json& c : *calls) {
        const Json* index = member(c, "index");
        if (!index || *index == *first_index_) return &c;
    }
    return nullptr;
}

void ChatStream::handle_line(std::string_view line) {
    constexpr std::string_view kData = "data:";
    if (!line.starts_with(kData)) return;
    const std::string_view payload = trim_space(line.substr(kData.size()));
    if (payload == "[DONE]") return;  // the end of the stream ends the reading, not this line
    // Not JSON, or nested past the bound: an unreadable line, skipped.
    const shell::JsonRead read = shell::parse_json(payload, kStreamLineMaxBytes, shell::JsonText::Strict);
    if (!read) return;
    const Json& event = read.value;
    const Json* delta = member(event, "choices");
    delta = first_element(delta);
    delta = delta ? member(*delta, "delta") : nullptr;
    if (!delta) return;
    if (const Json* content = member(*delta, "content"); content && content->is_string())
        emit_("llm-chunk", *content);
    const Json* entry = first_call(member(*delta, "tool_calls"));
    const Json* call = entry ? member(*entry, "function") : nullptr;
    if (!call || !call->is_object()) return;
    if (!first_index_)
        if (const Json* index = member(*entry, "index")) first_index_ = *index;
    if (tool_spoiled_) return;
    if (const Json* name = member(*call, "name"); name && name->is_string())
        tool_name_ = name->get<std::string>();
    if (const Json* args = member(*call, "arguments"); args && args->is_string()) {
        const std::string& piece = args->get_ref<const std::string&>();
        // Arguments past the bound cannot be whole: the call is dropped, the answer goes on.
        if (piece.size() > kStreamLineMaxBytes - tool_args_.size()) {
            tool_spoiled_ = true;
            tool_name_.clear();
            tool_args_.clear();
            return;
        }
        tool_args_ += piece;
    }
}

void ChatStream::finish() {
    buffer_.clear();
    if (!tool_name_.empty()) {
        Json tool = Json::object();
        tool["args"] = tool_args_;
        tool["name"] = tool_name_;
        emit_("llm-tool", tool);
    }
    emit_("llm-done", true);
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

    ChatStream stream(send_event);
    for (;;) {
        auto piece = r.next_chunk();
        if (!piece) return base::err(piece.error());
        if (!piece->has_value()) break;
        stream.feed(**piece);
    }
    stream.finish();
    return {};
}

}  // namespace

base::Result<void> relay_chat(const ChatCall& call, const RelaySettings& settings,
                               const ClientFactory& make_client, const Emit& send_event) {
    auto r = relay(call, settings, make_client, send_event);
    if (!r) return base::err(mask_secret(r.error(), call.api_key));
    return r;
}

}  // namespace mewlark::chat
