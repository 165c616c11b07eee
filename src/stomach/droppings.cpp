#include "stomach/droppings.h"

#include "main/commands.h"
#include "main/log.h"
#include "stomach/stomach_texts.h"

namespace mewlark {

namespace text = stomach_text;

shell::WindowSpec dropping_spec(std::chrono::system_clock::time_point now, double x, double y) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    shell::WindowSpec spec;
    spec.label = std::string(text::kPoopLabel) + std::to_string(ms < 0 ? 0 : ms);
    spec.page = std::string(text::kPoopPage);
    spec.width = 56;
    spec.height = 56;
    spec.position = std::make_pair(x, y);
    spec.visible = true;
    spec.focus = false;
    spec.transparent = true;
    spec.decorations = false;
    spec.shadow = false;
    spec.always_on_top = true;
    spec.skip_taskbar = true;
    spec.resizable = false;
    spec.owner.clear();  // independent: stays when the cat is hidden
    return spec;
}

shell::Result<void> spawn_dropping(shell::App app, std::chrono::system_clock::time_point now, double x, double y) {
    auto w = app.create_window(dropping_spec(now, x, y));
    if (!w) return shell::err(w.error());
    host_out(std::string(text::kPoopLog) + shortest_decimal(x) + std::string(text::kPoopLogSep) + shortest_decimal(y));
    return {};
}

shell::Result<void> close_calling_window(shell::App app, const std::string& label) {
    auto w = app.window(label);
    if (!w) return shell::err("window `" + label + "` not found");
    return w->close();
}

}  // namespace mewlark
