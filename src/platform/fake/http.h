#pragma once
// A scripted HTTP client for tests: each request is answered by the handler, chunk by chunk.
#include <deque>
#include <mutex>
#include <variant>

#include "platform/http.h"

namespace platform::fake {

struct ScriptedResponse {
    int status = 200;
    std::optional<uint64_t> content_length;
    // Body pieces in order; an Error piece fails the read at that point.
    std::vector<std::variant<std::string, http::Error>> chunks;
    bool end_known = true;  // false: a body that simply ends with the connection
};

class HttpClient : public http::Client {
public:
    // An error answers the request with that failure.
    using Handler = std::function<http::Result<ScriptedResponse>(const http::Request&)>;
    explicit HttpClient(Handler h) : handler_(std::move(h)) {}

    http::Result<std::unique_ptr<http::Response>> send(const http::Request& req) override {
        {
            std::lock_guard<std::mutex> g(lock_);
            requests_.push_back(req);
        }
        auto r = handler_(req);
        if (!r) return r.failure();
        return std::unique_ptr<http::Response>(new Response(std::move(r.value())));
    }
    std::vector<http::Request> requests() const {
        std::lock_guard<std::mutex> g(lock_);
        return requests_;
    }

private:
    class Response : public http::Response {
    public:
        explicit Response(ScriptedResponse s)
            : s_(std::move(s)), left_(s_.chunks.begin(), s_.chunks.end()) {}
        int status() const override { return s_.status; }
        std::optional<uint64_t> content_length() const override { return s_.content_length; }
        bool body_end_known() const override { return s_.end_known; }
        http::Result<std::optional<std::string>> next_chunk() override {
            if (left_.empty()) return std::optional<std::string>();
            auto piece = std::move(left_.front());
            left_.pop_front();
            if (auto* e = std::get_if<http::Error>(&piece)) return *e;
            return std::optional<std::string>(std::get<std::string>(std::move(piece)));
        }

    private:
        ScriptedResponse s_;
        std::deque<std::variant<std::string, http::Error>> left_;
    };

    Handler handler_;
    mutable std::mutex lock_;
    std::vector<http::Request> requests_;
};

}  // namespace platform::fake
