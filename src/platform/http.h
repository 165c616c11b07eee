#pragma once
// HTTPS requests with a streamed body: the one network seam. Certificate verification is always on
// (the system's CA store, or SSL_CERT_FILE when the environment names one, as OpenSSL programs do).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace platform::http {

// What went wrong, where a caller answers some failures in words of its own.
enum class Failure {
    Other,
    Stalled,  // less than the low-speed limit's bytes_per_second arrived over its `time`
              // (waiting for the head included)
};

// A failure's kind and its one-line text.
struct Error : base::Error {
    Failure kind = Failure::Other;
    Error() = default;
    Error(base::Error e, Failure k = Failure::Other) : base::Error(std::move(e)), kind(k) {}
};

template <class T>
using Result = base::Result<T, Error>;

// The real client's text for a stall.
inline constexpr std::string_view kStalled = "the transfer stalled below the low-speed limit";
struct LowSpeed {
    uint32_t bytes_per_second = 0;
    std::chrono::seconds time{0};
    bool operator==(const LowSpeed&) const = default;
};

struct ClientOptions {
    std::optional<std::chrono::milliseconds> connect_timeout;  // none: the library's default
    std::optional<std::chrono::milliseconds> total_timeout;    // the whole exchange, body included
    std::optional<LowSpeed> low_speed;                         // none: however slow
    // Redirects are followed (at most 10 hops) only when this accepts the next absolute address;
    // a refused or missing policy leaves the 3xx response as the answer.
    std::function<bool(const std::string& url)> allow_redirect;
};

struct Request {
    std::string method = "GET";  // "GET" or "POST"
    std::string url;             // absolute, query included
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

// One response whose body is read chunk by chunk as it arrives.
class Response {
public:
    virtual ~Response() = default;
    virtual int status() const = 0;
    virtual std::optional<uint64_t> content_length() const = 0;  // the exact length announced
    // Whether the body's end is marked (an announced length, chunked encoding, HTTP/2), so that a
    // connection cut before it is a read error. Otherwise the body simply ends with the connection.
    virtual bool body_end_known() const = 0;
    // The next piece of the body; an empty optional at its end; an error on failure (broken
    // connection, the total time-out, a stall).
    virtual Result<std::optional<std::string>> next_chunk() = 0;
    // The rest of the body in one text; a body longer than max_bytes (announced or arriving) is an
    // error, read no further.
    Result<std::string> read_all(std::size_t max_bytes);
};

class Client {
public:
    virtual ~Client() = default;
    // Sends the request and waits for the response head. A header value holding CR, LF or NUL
    // fails before anything is sent.
    virtual Result<std::unique_ptr<Response>> send(const Request& req) = 0;
};

// The real client (libcurl).
base::Result<std::unique_ptr<Client>> make_client(const ClientOptions& opts);

// The standard reason phrase of a status ("Not Found"), or the client's own text for a code that
// has none.
std::string reason_phrase(int status);

// "https://" followed by at least one character: the address form every download accepts.
bool is_https(const std::string& url);

}  // namespace platform::http
