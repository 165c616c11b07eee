// The voice input's commands: the speech model's presence and download, and the listening.
#include "asr/asr_texts.h"
#include "asr/listening.h"
#include "common/command_args.h"
#include "common/command_table.h"
#include "common/endpoints.h"

namespace mewlark {
namespace {

// Returns the application-data folder as a result; an empty path becomes an error, which the model
// functions pass on.
asr::DataDir data_dir_of(shell::App app) {
    auto dir = app.app_data_dir();
    if (dir.empty()) return base::err("no application-data folder");
    return dir;
}

asr::Emit emitter(shell::App app) {
    // A failed emit is ignored: the page may be gone.
    return [app](const std::string& event, const std::string& payload) {
        (void)app.emit_to_all_pages(event, payload);
    };
}

// Answers true or false: whether the dev folder, or else the data folder's model folder, holds a
// usable model and token list.
void model_ready(shell::App app, shell::Invocation& inv) {
    inv.resolve(shell::Json(asr::model_ready(data_dir_of(app), asr::kDevModelDir)));
}

// Runs as a task, as the table below says. The model folder is made first, so a folder failure is
// reported before any HTTP client is built.
void download_asr_model(shell::App app, shell::Invocation& inv) {
    const auto data_dir = data_dir_of(app);
    if (auto dir = asr::model_dir(data_dir); !dir) return inv.reject(dir.error());
    auto client = platform::http::make_client(asr::download_client_options());
    if (!client) return inv.reject(client.error());
    // Progress reports and the final done event reach every page through emitter.
    auto r = asr::download_model(data_dir, *client.value(), download_base(), emitter(app));
    if (!r) return inv.reject(r.error());
    inv.resolve(nullptr);
}

// start_listening calls the answer before it returns on every path, so the invocation captured by
// reference is still alive when it is resolved or rejected.
void start_listen(shell::App app, shell::Invocation& inv) {
    AppState& state = app.state<AppState>();
    asr::start_listening(state.listener, state.ptt_down, data_dir_of(app), asr::kDevModelDir,
                         asr::real_worker_io(emitter(app)), [&inv](const base::Result<std::string>& r) {
                             if (!r) return inv.reject(r.error());
                             inv.resolve(shell::Json(r.value()));
                         });
}

// Resolves at once, without waiting for the worker thread to end.
void stop_listen(shell::App app, shell::Invocation& inv) {
    asr::stop_listening(*app.state<AppState>().listener);
    inv.resolve(nullptr);
}

}  // namespace

// The four voice commands: the model download runs as a task, and the other three run on the event
// loop.
std::span<const CommandEntry> asr_commands() {
    static constexpr CommandEntry table[] = {
        {"model_ready", RunsOn::Loop, model_ready},
        {"download_asr_model", RunsOn::Task, download_asr_model},
        {"start_listen", RunsOn::Loop, start_listen},
        {"stop_listen", RunsOn::Loop, stop_listen},
    };
    return table;
}

}  // namespace mewlark
