#pragma once
// The updater over fakes: a scripted network keyed by address, a clock that reads from a list,
// recorded events, console lines and exits, a recording installer and a private temporary folder.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <deque>
#include <filesystem>
#include <map>
#include <mutex>

#include "platform/fake/http.h"
#include "platform/fake/installer.h"
#include "updater/updater.h"
#include "scoped_env.h"
#include "updater_signing.h"

namespace mewlark::test {

inline constexpr char kUpdateBase[] = "https://upd.mewlark.test";
inline constexpr char kDownloadBase[] = "https://dl.mewlark.test";
inline constexpr char kCheckUrl[] = "https://upd.mewlark.test/update/check?v=0.13.1";

// A body of n bytes beginning with the given bytes.
inline std::string body_of(size_t n, std::string_view start = "MZ") {
    std::string b(n, 'x');
    b.replace(0, std::min(n, start.size()), start.substr(0, n));
    return b;
}

// The key installers are signed with in these tests, made once per test process.
inline const SigningKey& signing_key() {
    static const SigningKey key;
    return key;
}

// The body cut into pieces of the given sizes; the last piece takes the rest.
inline std::vector<std::variant<std::string, platform::http::Error>> pieces(const std::string& body,
                                                                   std::vector<size_t> sizes = {}) {
    std::vector<std::variant<std::string, platform::http::Error>> out;
    size_t at = 0;
    for (size_t s : sizes) {
        out.push_back(body.substr(at, s));
        at += s;
    }
    if (at < body.size() || out.empty()) out.push_back(body.substr(at));
    return out;
}

inline platform::fake::ScriptedResponse reply(int status, std::string body,
                                              std::optional<uint64_t> length = std::nullopt) {
    platform::fake::ScriptedResponse r;
    r.status = status;
    r.content_length = length;
    r.chunks = pieces(body);
    return r;
}

class UpdaterFixture : public ::testing::Test {
protected:
    // Replies by address; an address without one fails to send.
    std::map<std::string, platform::fake::ScriptedResponse> routes;
    std::optional<std::string> client_error;  // make_client fails with this
    std::vector<platform::http::ClientOptions> client_options;
    std::vector<platform::http::Request> requests;
    std::deque<int> clock_ms;  // each reading takes the next; the last one stays
    int now_ms = 0;
    std::vector<shell::Json> events;
    std::vector<std::string> lines;
    int answers_started = 0;  // started calls: the page answered as the newer program took over
    int exit_moments = 0;     // before_exit calls: the moment before the program would end
    platform::fake::Installer installer;
    std::filesystem::path tmp;
    std::atomic<bool> install_running{false};

    void SetUp() override {
        char pattern[] = "/tmp/mewlark-updater-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        tmp = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(tmp, ec);
    }

    std::filesystem::path cache() const { return tmp / "cache"; }
    std::filesystem::path folder() const { return cache() / "updates"; }

    // The installer at url and its signature, a release of that version, at url + ".minisig".
    void serve_signed(const std::string& url, const std::string& body, std::optional<uint64_t> length,
                      std::vector<size_t> sizes = {}, std::string_view version = "0.14.0") {
        platform::fake::ScriptedResponse r;
        r.status = 200;
        r.content_length = length;
        r.chunks = pieces(body, std::move(sizes));
        routes[url] = r;
        routes[url + ".minisig"] = reply(200, signing_key().sign(body, version));
    }

    updater::Context context() {
        updater::Context cx;
        cx.running_version = "0.13.1";
        cx.endpoints = {kUpdateBase, kDownloadBase};
        cx.make_client = [this](const platform::http::ClientOptions& o)
            -> base::Result<std::unique_ptr<platform::http::Client>> {
            client_options.push_back(o);
            if (client_error) return base::err(*client_error);
            return std::unique_ptr<platform::http::Client>(new platform::fake::HttpClient(
                [this](const platform::http::Request& req) -> base::Result<platform::fake::ScriptedResponse> {
                    requests.push_back(req);
                    auto it = routes.find(req.url);
                    if (it == routes.end()) return base::err("connection refused: " + req.url);
                    return it->second;
                }));
        };
        cx.now = [this] {
            if (!clock_ms.empty()) {
                now_ms = clock_ms.front();
                if (clock_ms.size() > 1) clock_ms.pop_front();
            }
            return std::chrono::steady_clock::time_point(std::chrono::milliseconds(100000 + now_ms));
        };
        cx.emit_progress = [this](const shell::Json& p) { events.push_back(p); };
        cx.installer = &installer;
        cx.cache_dir = cache();
        cx.log_line = [this](std::string_view l) { lines.emplace_back(l); };
        // The program would now end (unless the newer one has gone by then); the next test call
        // starts as a new program would.
        cx.started = [this] { ++answers_started; };
        cx.before_exit = [this] {
            ++exit_moments;
            install_running = false;
        };
        cx.install_running = &install_running;
        cx.update_key = signing_key().public_base64();
        return cx;
    }

    std::vector<std::string> folder_entries() const {
        std::vector<std::string> names;
        std::error_code ec;
        for (auto& e : std::filesystem::directory_iterator(folder(), ec)) names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }
};

}  // namespace mewlark::test
