/*
 * Starts the process. It installs the panic hook, prepares threads and the console, and configures
 * the shell builder with both states, the autostart plugin and the hooks. It then builds the app
 * context on a large-stack thread, removes download leftovers, registers the monitor source and
 * hands control to the event loop.
 */
#include "main/startup.h"

#include <string>

#include "common/app_context.h"
#include "common/app_state.h"
#include "main/commands.h"
#include "main/leftovers.h"
#include "common/log.h"
#include "main/placement.h"
#include "main/setup.h"
#include "platform/desktop.h"
#include "platform/errno_text.h"
#include "shell/app.h"
#include "yarn/yarn_host.h"

namespace mewlark {

void run_failed(const base::Error& e) { panic("error while running mewlark: " + e.text); }

void app_main(int argc, char** argv) {
    install_panic_hook();
    platform::init_threads();  // before any other thread or the toolkit touches the display
    init_console();

    shell::Builder builder;
    builder.manage_state(new YarnHost());  // both live for the whole process
    builder.manage_state(new AppState());
    builder.add_autostart_plugin();
    builder.set_command_handler(dispatch_command);
    builder.set_setup_hook(on_setup);
    builder.set_failure_hook(run_failed);

    shell::AppContext ctx;
    // The context is built on a new thread with an 8 MiB stack, and the call waits for it. A
    // nonzero rc is an errno code.
    int rc = platform::run_on_thread_with_stack(8u << 20, [&ctx] { ctx = build_app_context(); });
    if (rc != 0) panic(std::string("unable to create thread with 8MiB stack: ") + platform::errno_text(rc));

    // This runs before the builder starts, so no download can begin first.
    remove_download_leftovers(ctx.product.identifier);

    shell::set_monitor_source(desktop_monitors);
    // Whatever run returns is passed to run_failed, which panics, so app_main never returns.
    run_failed(builder.run(std::move(ctx), argc, argv));
}

}  // namespace mewlark
