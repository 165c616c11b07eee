#pragma once
// The body of a command whose subsystem is not built yet: it decodes its arguments exactly as the
// real body will, so argument errors are already final, and then refuses. None pretends to succeed.
#include "main/command_args.h"
#include "main/commands.h"

namespace mewlark {

template <class... Ts, class... Keys>
void refuse_after_args(shell::Invocation& inv, Keys... keys) {
    if constexpr (sizeof...(Ts) > 0) {
        auto a = args_of<Ts...>(inv, keys...);
        if (!a) return inv.reject(a.error());
    }
    inv.reject(not_available(inv.command()));
}

}  // namespace mewlark
