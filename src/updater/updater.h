#pragma once
// The update check, the installer download and its launch, over injected seams so that each outside
// effect (network, clock, events, the installer, files below cache_dir) can be replaced in tests.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/http.h"
#include "platform/installer.h"
#include "platform/opener.h"
#include "shell/json.h"

namespace mewlark::updater {

struct Endpoints {
    std::string update_base;    // the update-check service
    std::string download_base;  // the installers' download server
};

// The version this program put in place of its installed file without running it: it starts next
// time, and no check offers it, or an older one, again. Shared by the whole process.
class InstalledNext {
public:
    void set(std::string version) {
        std::lock_guard<std::mutex> g(lock_);
        version_ = std::move(version);
    }
    std::string get() const {
        std::lock_guard<std::mutex> g(lock_);
        return version_;
    }

private:
    mutable std::mutex lock_;
    std::string version_;
};
InstalledNext& installed_next();

struct Context {
    std::string running_version;
    Endpoints endpoints;
    std::function<base::Result<std::unique_ptr<platform::http::Client>>(
        const platform::http::ClientOptions&)>
        make_client;
    std::function<std::chrono::steady_clock::time_point()> now;
    std::function<void(const shell::Json& progress)> emit_progress;  // `update-progress`
    platform::Installer* installer = nullptr;
    std::filesystem::path cache_dir;  // the program's own cache folder; installers go below it
    std::function<void(std::string_view line)> log_line;  // a console line
    // The newer program has taken over: the page's answer (null) goes now.
    std::function<void()> started;
    // Then a moment for the page, before the newer program is looked at again and the caller ends
    // this program (or, when it has gone, this one stays as it is).
    std::function<void()> before_exit;
    // Removes what killed updates left, before each try.
    std::function<void()> sweep_leftovers;
    InstalledNext* installed_next = nullptr;
    std::atomic<bool>* install_running = nullptr;         // the host's one install; set while it runs
    std::string update_key;  // minisign.pub's base64 line; empty: none
    uint64_t max_installer_bytes = 512ull << 20;  // a larger installer is refused
    // Each request's whole time, body included: a server that sends a little now and then never
    // stalls, yet may keep the one install busy for days.
    std::chrono::milliseconds request_limit{1'800'000};
};

// What became of an install that was started.
struct Installed {
    bool restarting = false;  // the newer program runs as the installed one: the caller ends this one
    std::string version;      // the version installed
    std::string note;         // otherwise: the installed file is the newer one from the next start
};

// The program's own folder in the user's cache folder ($XDG_CACHE_HOME/mewlark); empty when the
// user has none.
std::filesystem::path cache_dir();
// What downloads of installers left in the cache folder: installers used or refused, and partial
// files of downloads that were killed. Called at start, before any download can run.
void remove_leftover_downloads(const std::filesystem::path& cache_dir);

// The update check's address: base + path + "?v=" + version.
std::string check_address(const std::string& update_base, std::string_view version);
// An installer address begins with one of the bases followed by "/", byte for byte; only https
// bases count. Every redirect hop is held to the same test.
bool accepted_address(std::string_view url, const Endpoints& eps);
// ASCII letters, digits, "." and "-" of the version, in order.
std::string clean_version(std::string_view version);

// The whole body parsed as JSON; a body that is not JSON fails with the decoder's description.
platform::http::Result<shell::Json> read_json_body(platform::http::Response& response);
// Sends the update check (https only).
platform::http::Result<std::unique_ptr<platform::http::Response>> send_check(platform::http::Client& client,
                                                                             const Context& cx);
// Redirects are followed only to accepted addresses.
std::function<bool(const std::string&)> redirect_policy(const Endpoints& eps);

// `check_update`: the service's reply object with `current` set to the running version, and
// `update` set to false unless its `version` is newer than the running one and than a version
// already installed for the next start, which `installed` then names.
base::Result<shell::Json> check_update(const Context& cx);
// `install_update`: downloads, checks and starts the installer; once it has taken over, `started`
// is called and, after before_exit, the newer program looked at once more: restarting while it
// still runs, else what became of it (this program stays). Only a version newer than the running
// one is downloaded, and only when its signature (fetched first) is the key's and says so.
base::Result<Installed> install_update(const Context& cx, const std::string& url,
                                   const std::string& version);
// `open_url`: only http and https addresses reach the opener.
base::Result<void> open_url(platform::Opener& opener, const std::string& url);

}  // namespace mewlark::updater
