// Stand-ins until the libcurl client lands; removed when it does.
#include "platform/http.h"

namespace platform::http {

// Appends each next_chunk piece until the empty optional that ends the body; the first error is
// passed on and anything gathered is dropped.
shell::Result<std::string> Response::read_all() {
    std::string out;
    for (;;) {
        auto c = next_chunk();
        if (!c) return shell::err(c.error());
        if (!c.value()) return out;
        out += *c.value();
    }
}

// Every call fails, so no client is ever made.
shell::Result<std::unique_ptr<Client>> make_client(const ClientOptions&) {
    return shell::err("no HTTPS client in this build");
}

std::string reason_phrase(int status) {
    switch (status) {
        case 200: return "OK";
        case 404: return "Not Found";
        case 500: return "Internal Server Error";
        default: return "<unknown status code>";
    }
}

// A size above 8 leaves at least one character after the eight-character prefix, and rfind from
// position 0 matches only at the start.
bool is_https(const std::string& url) { return url.size() > 8 && url.rfind("https://", 0) == 0; }

}  // namespace platform::http
