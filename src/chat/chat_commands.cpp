// The chat companion's commands: the streaming relay and the API key in the credential store.
#include <mutex>
#include <optional>
#include <string>

#include "chat/chat_relay.h"
#include "chat/chat_services.h"
#include "chat/key_store.h"
#include "common/app_context.h"
#include "common/command_args.h"
#include "common/command_table.h"

namespace mewlark {
namespace chat {
namespace {

// Guards the services and the key jobs together; each accessor below takes this lock before it
// touches either one.
std::mutex services_lock;
ChatServices& current_services() {
    static ChatServices services;
    return services;
}
// Made with the services in force; a change of services starts afresh.
std::shared_ptr<KeyJobs>& current_key_jobs() {
    static std::shared_ptr<KeyJobs> jobs;
    return jobs;
}

const std::string& key_service() {
    static const std::string service(kAppIdentifier);
    return service;
}

}  // namespace

// Returns a copy. A missing client factory is filled with the platform default, and that default
// is written back into the shared services, so later copies carry it too.
ChatServices chat_services() {
    std::lock_guard<std::mutex> g(services_lock);
    ChatServices& s = current_services();
    if (!s.make_client) s.make_client = platform::http::make_client;
    return s;
}

// KeyJobs is built on first use, with a credential store created and kept if none was set. Callers
// hold a shared_ptr, so a KeyJobs that set_chat_services has dropped stays alive for calls still
// using it.
std::shared_ptr<KeyJobs> key_jobs() {
    std::lock_guard<std::mutex> g(services_lock);
    ChatServices& s = current_services();
    std::shared_ptr<KeyJobs>& jobs = current_key_jobs();
    if (!jobs) {
        if (!s.store) s.store = platform::credentials::make_store();
        jobs = std::make_shared<KeyJobs>(s.store, key_service(), s.key_patience);
    }
    return jobs;
}

void set_chat_services(ChatServices services) {
    std::lock_guard<std::mutex> g(services_lock);
    current_services() = std::move(services);
    // Dropping the jobs makes the next key_jobs call build them again with the new store and
    // patience.
    current_key_jobs().reset();
}

}  // namespace chat

namespace {

void ask_brain(shell::App app, shell::Invocation& inv) {
    auto a = args_of<std::string, std::string, Json, Json, std::optional<std::string>>(
        inv, "apiKey", "model", "messages", "tools", "request");
    if (!a) return inv.reject(a.error());
    auto& [api_key, model, messages, tools, request] = a.value();
    // The services are copied once, so this relay keeps the same factory and timeouts even if
    // set_chat_services runs while it streams.
    const chat::ChatServices services = chat::chat_services();
    chat::RelaySettings settings{chat::chat_base_url(), services.connect_timeout, services.total_timeout};
    auto send_event = [app](const std::string& event, const Json& payload) {
        (void)app.emit_to_all_pages(event, payload);  // a page that cannot be reached misses it
    };
    auto r = chat::relay_chat({std::move(api_key), std::move(model), std::move(messages), std::move(tools), std::move(request)},
                              settings, services.make_client, send_event);
    if (!r) return inv.reject(r.error());
    // Resolves only after the whole stream has been relayed as events; the text itself never
    // travels in the reply.
    inv.resolve(nullptr);
}

// Both wait for the keyring on a task: an unlock prompt or a hung keyring holds no other call.
void key_load(shell::App, shell::Invocation& inv) {
    auto key = chat::key_jobs()->load();
    if (!key) return inv.reject(key.error());
    inv.resolve(Json(key.value()));
}

void key_save(shell::App, shell::Invocation& inv) {
    auto value = arg<std::string>(inv, "value");
    if (!value) return inv.reject(value.error());
    auto r = chat::key_jobs()->save(value.value(), inv.arrival());
    if (!r) return inv.reject(r.error());
    inv.resolve(nullptr);
}

}  // namespace

std::span<const CommandEntry> chat_commands() {
    // All three commands run as tasks, so a long stream or a keyring wait does not hold the
    // caller.
    static constexpr CommandEntry table[] = {
        {"ask_brain", RunsOn::Task, ask_brain},
        {"key_load", RunsOn::Task, key_load},
        {"key_save", RunsOn::Task, key_save},
    };
    return table;
}

}  // namespace mewlark
