// Commands whose bodies arrive with later work. Each decodes its arguments exactly as the real
// body will, so argument errors are already final, and then refuses; none pretends to succeed.
// Replace one function at a time, moving it next to the code it belongs to.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "main/command_args.h"
#include "main/commands.h"

namespace mewlark {
namespace {

// Ts are the argument types that args_of decodes under the matching keys. With an empty pack,
// nothing is decoded and the command is refused at once.
template <class... Ts, class... Keys>
void refuse_after_args(shell::Invocation& inv, Keys... keys) {
    if constexpr (sizeof...(Ts) > 0) {
        auto a = args_of<Ts...>(inv, keys...);
        // A decoding error is the answer, and the return keeps not_available from answering a
        // second time.
        if (!a) return inv.reject(a.error());
    }
    inv.reject(not_available(inv.command()));
}

}  // namespace

// Yarn toy.
void cmd_open_yarn(shell::App, shell::Invocation& inv) {
    // Both coordinates must decode as numbers before the refusal is given.
    refuse_after_args<double, double>(inv, "x", "y");
}
void cmd_close_yarn(shell::App, shell::Invocation& inv) { refuse_after_args<>(inv); }
void cmd_yarn_ready(shell::App, shell::Invocation& inv) { refuse_after_args<>(inv); }
void cmd_yarn_state(shell::App, shell::Invocation& inv) {
    // The whole state arrives under the single key "payload" and is decoded as BallState.
    refuse_after_args<BallState>(inv, "payload");
}
void cmd_move_yarn(shell::App, shell::Invocation& inv) {
    refuse_after_args<double, double>(inv, "x", "y");
}
void cmd_set_yarn_dragging(shell::App, shell::Invocation& inv) {
    refuse_after_args<bool>(inv, "dragging");
}
void cmd_bat_yarn(shell::App, shell::Invocation& inv) {
    // Three keys are decoded in order as two numbers and a 32-bit integer.
    refuse_after_args<double, double, int32_t>(inv, "expectedX", "expectedY", "direction");
}

// Stomach and droppings.
void cmd_file_icon(shell::App, shell::Invocation& inv) {
    refuse_after_args<std::string>(inv, "path");
}
void cmd_eat_file(shell::App, shell::Invocation& inv) {
    // A list of paths, each decoded as a string.
    refuse_after_args<std::vector<std::string>>(inv, "paths");
}
void cmd_stomach_list(shell::App, shell::Invocation& inv) { refuse_after_args<>(inv); }
void cmd_stomach_restore(shell::App, shell::Invocation& inv) {
    refuse_after_args<std::string>(inv, "id");
}
void cmd_stomach_flush(shell::App, shell::Invocation& inv) { refuse_after_args<>(inv); }
void cmd_spawn_poop(shell::App, shell::Invocation& inv) {
    refuse_after_args<double, double>(inv, "x", "y");
}
void cmd_clean_poop(shell::App, shell::Invocation& inv) { refuse_after_args<>(inv); }

// Chat companion.
void cmd_ask_brain(shell::App, shell::Invocation& inv) {
    // messages and tools are decoded only as Json, with no further structure checked here.
    refuse_after_args<std::string, std::string, Json, Json>(inv, "apiKey", "model", "messages",
                                                            "tools");
}
void cmd_key_load(shell::App, shell::Invocation& inv) { refuse_after_args<>(inv); }
void cmd_key_save(shell::App, shell::Invocation& inv) {
    refuse_after_args<std::string>(inv, "value");
}

// Voice input.
void cmd_model_ready(shell::App, shell::Invocation& inv) { refuse_after_args<>(inv); }
// This takes no arguments, so it is refused with not_available under its own command name.
void cmd_download_asr_model(shell::App, shell::Invocation& inv) { refuse_after_args<>(inv); }
void cmd_start_listen(shell::App, shell::Invocation& inv) { refuse_after_args<>(inv); }
void cmd_stop_listen(shell::App, shell::Invocation& inv) { refuse_after_args<>(inv); }

// Updater.
void cmd_check_update(shell::App, shell::Invocation& inv) { refuse_after_args<>(inv); }
void cmd_install_update(shell::App, shell::Invocation& inv) {
    // The optional types let args_of decide whether url and version may be left out; any decoding
    // failure answers first.
    refuse_after_args<std::optional<std::string>, std::optional<std::string>>(inv, "url",
                                                                              "version");
}
void cmd_open_url(shell::App, shell::Invocation& inv) {
    refuse_after_args<std::string>(inv, "url");
}

}  // namespace mewlark
