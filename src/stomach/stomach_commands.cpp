// The stomach's and droppings' commands.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>


#include "common/command_args.h"
#include "common/command_table.h"
#include "common/log.h"
#include "platform/file_icons.h"
#include "stomach/droppings.h"
#include "stomach/file_icon.h"
#include "stomach/stomach_startup.h"
#include "stomach/stomach_store.h"
#include "stomach/stomach_texts.h"

namespace mewlark {
namespace {

namespace text = stomach_text;

std::atomic<platform::Files*> files_in_use{nullptr};

// No state of its own: every call works on the folder with the machine's files, trash and clock.
StomachStore store_of(shell::App app) {
    platform::Files* files = files_in_use.load();
    return StomachStore([app]() -> base::Result<std::filesystem::path> { return app.app_data_dir(); },
                        files ? *files : platform::real_files(), platform::desktop_trash(),
                        [] { return std::chrono::system_clock::now(); });
}

void file_icon(shell::App, shell::Invocation& inv) {
    auto a = args_of<std::string>(inv, "path");
    if (!a) return inv.reject(a.error());
    auto [path] = std::move(*a);
    auto icon = file_icon_answer(path, platform::file_type_icon_blocking);
    if (!icon) return inv.reject(icon.error());
    inv.resolve(*icon);
}

void eat_file(shell::App app, shell::Invocation& inv) {
    auto a = args_of<std::vector<std::string>>(inv, "paths");
    if (!a) return inv.reject(a.error());
    auto r = store_of(app).eat_file(std::get<0>(*a));
    if (!r) return inv.reject(r.error());
    inv.resolve(eat_json(*r));
}

void stomach_list(shell::App app, shell::Invocation& inv) {
    auto r = store_of(app).stomach_list();
    if (!r) return inv.reject(r.error());
    inv.resolve(entries_json(*r));
}

void stomach_restore(shell::App app, shell::Invocation& inv) {
    auto a = args_of<std::string>(inv, "id");
    if (!a) return inv.reject(a.error());
    auto r = store_of(app).stomach_restore(std::get<0>(*a));
    if (!r) return inv.reject(r.error());
    inv.resolve(shell::Json(*r));
}

void stomach_flush(shell::App app, shell::Invocation& inv) {
    auto r = store_of(app).stomach_flush();
    if (!r) return inv.reject(r.error());
    inv.resolve(flush_json(*r));
}

void spawn_poop(shell::App app, shell::Invocation& inv) {
    auto a = args_of<double, double>(inv, "x", "y");
    if (!a) return inv.reject(a.error());
    auto [x, y] = *a;
    auto r = spawn_dropping(app, std::chrono::system_clock::now(), x, y);
    if (!r) return inv.reject(r.error());
    inv.resolve(nullptr);
}

void clean_poop(shell::App app, shell::Invocation& inv) {
    auto r = close_calling_window(app, inv.label());
    if (!r) return inv.reject(r.error());
    inv.resolve(nullptr);
}

}  // namespace

void clear_stomach_leftovers(shell::App app) { store_of(app).clear_leftovers(); }

void set_stomach_files(platform::Files* files) { files_in_use.store(files); }

std::span<const CommandEntry> stomach_commands() {
    static constexpr CommandEntry table[] = {
        {"file_icon", RunsOn::Loop, file_icon},
        // Moving files can take seconds (a copy from another filesystem, thousands of items):
        // never on the loop, and never two at once.
        {"eat_file", RunsOn::Serial, eat_file},
        // Only reads, and a meal on its way in is not listed yet: beside the others, off the loop.
        {"stomach_list", RunsOn::Task, stomach_list},
        {"stomach_restore", RunsOn::Serial, stomach_restore},
        {"stomach_flush", RunsOn::Serial, stomach_flush},
        {"spawn_poop", RunsOn::Task, spawn_poop},
        {"clean_poop", RunsOn::Loop, clean_poop},
    };
    return table;
}

}  // namespace mewlark
