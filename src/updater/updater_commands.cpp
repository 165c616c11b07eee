// The updater's commands: the update check, the installer download and launch, opening an address
// in the browser.
#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "common/command_args.h"
#include "common/command_table.h"
#include "common/endpoints.h"
#include "common/log.h"
#include "updater/replace.h"
#include "updater/updater.h"
#include "yarn/yarn_host.h"

namespace mewlark {
namespace {


// The newer program has replaced the installed file and waits for us to end before it starts
// (it ends us itself if we take too long): give the page a moment to show the install; the install
// then looks at the newer program once more before this program begins to end.
void before_exit() {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    updater::test_stop("exiting");
}

platform::Installer& installer() {
    static const std::unique_ptr<platform::Installer> one = platform::make_installer(updater::handover_limit());
    return *one;
}

updater::Context context_of(shell::App app) {
    updater::Context cx;
    cx.running_version = app.context().product.version;
    cx.endpoints = {update_base(), download_base()};
    cx.update_key = mewlark::update_key();
    cx.make_client = platform::http::make_client;
    cx.now = [] { return std::chrono::steady_clock::now(); };
    cx.emit_progress = [app](const shell::Json& p) { (void)app.emit_to_all_pages("update-progress", p); };
    cx.installer = &installer();
    cx.cache_dir = updater::cache_dir();
    cx.log_line = [](std::string_view line) { out_line(line); };
    cx.before_exit = before_exit;
    cx.sweep_leftovers = [cache = cx.cache_dir] {
        platform::remove_update_leftovers();
        updater::remove_leftover_downloads(cache);
    };
    cx.installed_next = &updater::installed_next();
    static std::atomic<bool> install_running{false};
    cx.install_running = &install_running;
    if (auto ms = test_milliseconds("MEWLARK_TEST_REQUEST_MS")) cx.request_limit = std::chrono::milliseconds(*ms);
    return cx;
}

void check_update(shell::App app, shell::Invocation& inv) {
    auto info = updater::check_update(context_of(app));
    if (!info) return inv.reject(info.error());
    inv.resolve(*info);
}

void install_update(shell::App app, shell::Invocation& inv) {
    auto a = args_of<std::optional<std::string>, std::optional<std::string>>(inv, "url", "version");
    if (!a) return inv.reject(a.error());
    auto& [url, version] = *a;
    auto cx = context_of(app);
    bool answered = false;
    cx.started = [&] {
        inv.resolve(nullptr);
        answered = true;
    };
    auto r = updater::install_update(cx, url.value_or(""), version.value_or(""));
    if (answered) {
        if (r && r->restarting) {
            // Going: the yarn is put away, the windows close and what the page keeps is written; then
            // this program runs its own file once more, which ends at once while the newer one still
            // runs, and else comes back as the cat.
            (void)hide_yarn(app);
            return app.exit_then([version = r->version] {
                auto e = installer().leave(version);
                host_err("update: could not run this program again for the last look: " + e.text);
            });
        }
        // Answered, but the newer program was gone when this one was about to end: this one stays,
        // and the page hears what became of the update.
        shell::Json stayed = shell::Json::object();
        if (r) stayed["note"] = r->note;
        else stayed["error"] = r.error();
        (void)app.emit_to_all_pages("update-stayed", stayed);
        return;
    }
    if (!r) return inv.reject(r.error());
    // The installed file was replaced, but this program goes on until the next start: the page says so.
    inv.resolve(shell::Json(r->note));
}

// The page asks for the address it opens when an update names no installer.
void download_page(shell::App, shell::Invocation& inv) { inv.resolve(shell::Json(mewlark::download_page())); }

void open_url(shell::App, shell::Invocation& inv) {
    static const std::unique_ptr<platform::Opener> opener = platform::make_opener();
    auto url = arg<std::string>(inv, "url");
    if (!url) return inv.reject(url.error());
    auto r = updater::open_url(*opener, *url);
    if (!r) return inv.reject(r.error());
    inv.resolve(nullptr);
}

}  // namespace

std::span<const CommandEntry> updater_commands() {
    static constexpr CommandEntry table[] = {
        {"check_update", RunsOn::Task, check_update},
        {"install_update", RunsOn::Task, install_update},
        {"open_url", RunsOn::Loop, open_url},
        {"download_page", RunsOn::Loop, download_page},
    };
    return table;
}

}  // namespace mewlark
