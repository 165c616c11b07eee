/*
 * Builds the shell's fixed startup configuration: product identity, the single main window created
 * at start, the page folder, bundle and window icons, the generated asset table, and which
 * operations each window label may call. The operation lists come from the shell's grant sets,
 * with window control added only for the main capability.
 */
#include "common/app_context.h"

#include "shell/app.h"

#include <cstddef>
#include <string>
#include <vector>

// Generated at build time from ui/ and icons/icon16.rgba.
const shell::AssetTable& mewlark_assets();
extern const unsigned char mewlark_icon16[];
extern const std::size_t mewlark_icon16_size;

namespace mewlark {
namespace {

// The shell's default set, plus (for windows that place themselves) window control and run at
// logon.
std::vector<std::string> operations(bool with_window_control) {
    // The default set comes first and the window control names are appended after it, in the order
    // the shell returns them.
    std::vector<std::string> ops = shell::operation_names(shell::OperationGrant::AnyWindow);
    if (with_window_control) {
        auto more = shell::operation_names(shell::OperationGrant::WindowControl);
        ops.insert(ops.end(), more.begin(), more.end());
    }
    return ops;
}

// A small, frameless, transparent window with no shadow, kept above other windows and out of the
// taskbar; it cannot be resized.
shell::WindowSpec main_window() {
    shell::WindowSpec w;
    w.label = "main";
    w.page = "index.html";
    w.title = "Mewlark";
    w.width = 190;
    w.height = 305;
    w.position = std::nullopt;  // the system places it; the setup step moves it
    w.center = false;
    w.create_at_start = true;
    w.visible = true;
    w.focus = true;
    w.focusable = true;
    w.resizable = false;
    w.maximizable = true;
    w.minimizable = true;
    w.closable = true;
    w.maximized = false;
    w.fullscreen = false;
    w.decorations = false;
    w.transparent = true;
    w.shadow = false;
    w.always_on_top = true;
    w.always_on_bottom = false;
    w.skip_taskbar = true;
    w.visible_on_all_workspaces = false;
    w.content_protected = false;
    w.file_drop = true;
    w.incognito = false;
    return w;
}

}  // namespace

shell::AppContext build_app_context() {
    shell::AppContext ctx;
    ctx.product.product_name = "Mewlark";
    ctx.product.version = "0.13.1";
    ctx.product.identifier = std::string(kAppIdentifier);
    ctx.product.package_name = "mewlark";
    ctx.product.description = "云雀喵喵 Mewlark - 像素黑猫桌面宠物";
    ctx.windows.push_back(main_window());
    ctx.page_folder = "../ui";
    ctx.bundle_icons = {"icons/icon.png", "icons/icon.ico"};
    ctx.default_window_icon.width = 16;
    ctx.default_window_icon.height = 16;
    // The bytes are copied into the context. Their count comes from the generated size, not from
    // the width and height set above.
    ctx.default_window_icon.rgba.assign(mewlark_icon16, mewlark_icon16 + mewlark_icon16_size);
    ctx.inject_bridge = true;
    // The main window and every window whose label matches "poop*" also get window control;
    // windows labelled "yarn" get the default set only.
    ctx.capabilities = {
        {"main_capability", {"main", "poop*"}, operations(true)},
        {"yarn_capability", {"yarn"}, operations(false)},
    };
    // Only a pointer is stored, so the table returned by the generated function must outlive the
    // context.
    ctx.assets = &mewlark_assets();
    return ctx;
}

}  // namespace mewlark
