// A small host over the real shell for end-to-end checks of windows the program only makes later:
// main, yarn and one dropping window, plus a command that broadcasts an event to every page.
//   shell_probe          main (index.html), yarn (yarn.html), poop1712345678901 (poop.html)
//   shell_probe --bare   only a main window showing a bare transparent page (a benchmark baseline)
//   shell_probe --bare --breathing   the same, with the idle cat image breathing every frame as the
//                        scene draws it (whole device pixels, written only when it changes)
//   shell_probe --main-twice  configures `main` twice: the second cannot be made at start
// Commands: js_log {msg} as the program answers it; probe_emit {event, payload} emits to all pages;
// probe_task_window {label} from a worker task creates a window of that label (answering the
// shell's error when it is taken) and then reads its outer size back; probe_late {ms} answers from
// a worker task after ms milliseconds and then prints "probe late answered"; probe_close {label}
// closes that window; probe_hold is answered only by the next probe_release, which answers every
// held call with "released" and itself with their count.
#include <brotli/encode.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "common/app_context.h"
#include "common/log.h"
#include "main/commands.h"
#include "common/log.h"
#include "main/startup.h"
#include "shell/app.h"

const shell::AssetTable& mewlark_assets();

namespace {

constexpr char kBarePage[] =
    "<!doctype html><html><head><meta charset=\"utf-8\"></head>"
    "<body style=\"margin:0;background:transparent\">"
    "<script>mewlarkHost.invokeCommand('js_log',{msg:'bare page'})</script></body></html>";

constexpr char kBreathingPage[] =
    "<!doctype html><html><head><meta charset=\"utf-8\"></head>"
    "<body style=\"margin:0;background:transparent;overflow:hidden\">"
    "<img id=\"c\" src=\"art/cat-motion/idle-front.png\" style=\"position:absolute;left:36.9px;"
    "bottom:0;width:116.2px;transform-origin:50% 100%;image-rendering:pixelated\">"
    "<script src=\"scene-geometry.js\"></script>"
    "<script>mewlarkHost.invokeCommand('js_log',{msg:'bare page'});"
    "const c=document.getElementById('c');let last='';"
    "(function f(){const t=MewlarkSceneGeometry.breath(Date.now(),0,116.2,116.2,"
    "window.devicePixelRatio||1);if(t!==last){last=t;c.style.transform=t;}"
    "requestAnimationFrame(f);})();</script></body></html>";

std::vector<unsigned char> brotli(const char* text) {
    const std::size_t n = std::strlen(text);
    std::vector<unsigned char> packed(BrotliEncoderMaxCompressedSize(n));
    std::size_t size = packed.size();
    BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, n,
                          reinterpret_cast<const uint8_t*>(text), &size, packed.data());
    packed.resize(size);
    return packed;
}

// The program's page table plus /bare.html and /bare-breathing.html; entries stay sorted for the
// table's binary search.
const shell::AssetTable& table_with_bare_page() {
    static std::vector<unsigned char> packed;
    static std::vector<unsigned char> packed_breathing;
    static std::vector<shell::AssetEntry> entries;
    static std::optional<shell::AssetTable> table;
    if (!table) {
        packed = brotli(kBarePage);
        packed_breathing = brotli(kBreathingPage);
        const shell::AssetTable& base = mewlark_assets();
        entries.assign(base.begin(), base.end());
        entries.push_back({"/bare.html", packed.data(), packed.size()});
        entries.push_back({"/bare-breathing.html", packed_breathing.data(), packed_breathing.size()});
        std::sort(entries.begin(), entries.end(),
                  [](const shell::AssetEntry& a, const shell::AssetEntry& b) { return a.path < b.path; });
        table.emplace(entries.data(), entries.size());
    }
    return *table;
}

// Calls of probe_hold, answered by probe_release; the event loop only.
std::vector<shell::Invocation>& held_calls() {
    static std::vector<shell::Invocation> calls;
    return calls;
}

shell::WindowSpec small_window(const shell::WindowSpec& like, std::string label, std::string page) {
    shell::WindowSpec w = like;
    w.label = label;
    w.title = std::move(label);  // lets tests find the window by its name
    w.page = std::move(page);
    w.width = 56;
    w.height = 56;
    w.create_at_start = false;
    w.focus = false;
    return w;
}

}  // namespace

int main(int argc, char** argv) {
    mewlark::install_panic_hook();
    mewlark::init_console();
    bool bare = false;
    bool breathing = false;
    bool main_twice = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--bare") == 0) bare = true;
        if (std::strcmp(argv[i], "--breathing") == 0) breathing = true;
        if (std::strcmp(argv[i], "--main-twice") == 0) main_twice = true;
    }

    shell::AppContext ctx = mewlark::build_app_context();
    if (bare) {
        ctx.assets = &table_with_bare_page();
        ctx.windows.at(0).page = breathing ? "bare-breathing.html" : "bare.html";
    }
    const shell::WindowSpec main_spec = ctx.windows.at(0);
    if (main_twice) ctx.windows.push_back(main_spec);  // the second `main` cannot be made

    static std::optional<shell::App> app;
    shell::Builder builder;
    builder.add_autostart_plugin();
    builder.set_failure_hook(mewlark::run_failed);
    builder.set_command_handler([](shell::App host, shell::Invocation& inv) {
        if (inv.command() == "js_log") {
            mewlark::cmd_js_log(inv);
            return true;
        }
        if (inv.command() == "probe_emit") {
            const shell::Json& a = inv.args();
            if (!a.is_object() || !a.contains("event") || !a["event"].is_string())
                return inv.reject("probe_emit needs {event, payload}"), true;
            auto r = host.emit_to_all_pages(a["event"].get<std::string>(),
                                            a.value("payload", shell::Json()));
            if (r) inv.resolve(nullptr); else inv.reject(r.error());
            return true;
        }
        if (inv.command() == "probe_late") {
            const shell::Json& a = inv.args();
            const int ms = a.is_object() && a.contains("ms") && a["ms"].is_number_integer() ? a["ms"].get<int>() : 0;
            host.spawn_task([ms, task = std::move(inv)]() mutable {
                std::this_thread::sleep_for(std::chrono::milliseconds(ms));
                task.resolve(shell::Json("late"));
                mewlark::host_out("probe late answered");
            });
            return true;
        }
        if (inv.command() == "probe_hold") {
            held_calls().push_back(std::move(inv));
            return true;
        }
        if (inv.command() == "probe_release") {
            auto held = std::move(held_calls());
            held_calls().clear();
            for (auto& h : held) h.resolve(shell::Json("released"));
            inv.resolve(shell::Json(held.size()));
            return true;
        }
        if (inv.command() == "probe_close") {
            const shell::Json& a = inv.args();
            auto w = a.is_object() && a.contains("label") && a["label"].is_string()
                         ? host.window(a["label"].get<std::string>())
                         : std::nullopt;
            if (!w) return inv.reject("no such window"), true;
            auto r = w->close_blocking();
            if (r) inv.resolve(nullptr); else inv.reject(r.error());
            return true;
        }
        if (inv.command() == "probe_task_window") {
            const shell::Json& a = inv.args();
            if (!a.is_object() || !a.contains("label") || !a["label"].is_string())
                return inv.reject("probe_task_window needs {label}"), true;
            shell::WindowSpec spec = small_window(host.context().windows.at(0),
                                                  a["label"].get<std::string>(), "poop.html");
            host.spawn_task([host, spec, task = std::move(inv)]() mutable {
                auto w = host.create_window_blocking(spec);
                if (!w) return task.reject(w.error());
                auto size = w->outer_size_blocking();
                if (!size) return task.reject(size.error());
                task.resolve(shell::Json{{"width", size->width}, {"height", size->height},
                                         {"onLoop", host.on_event_loop()}});
            });
            return true;
        }
        return false;
    });
    builder.set_setup_hook([bare, main_spec](shell::App a) -> base::Result<void> {
        app = a;
        if (bare) return {};
        for (auto spec : {small_window(main_spec, "yarn", "yarn.html"),
                          small_window(main_spec, "poop1712345678901", "poop.html")}) {
            auto w = a.create_window_blocking(spec);
            if (!w) return base::err("probe: " + w.error());
        }
        mewlark::host_out("probe windows ready");
        return {};
    });
    base::Error e = builder.run(std::move(ctx), argc, argv);
    mewlark::err_line("probe: " + e.text);
    return 1;
}
