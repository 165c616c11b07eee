// The tray icon with its flat menu.
#include <QCursor>
#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QSystemTrayIcon>
#include <iostream>

#include "shell/internal.h"

namespace shell {

base::Result<void> App::make_tray_icon_blocking(const Icon& icon, const std::string& tooltip,
                                 const std::vector<std::pair<std::string, std::string>>& items,
                                 std::function<void(App, const std::string&)> on_item) const {
    // A zero-size image or a byte count that does not match the size is rejected before the loop
    // is touched. For example, a 16x16 icon needs exactly 1024 bytes.
    if (icon.rgba.size() != static_cast<std::size_t>(icon.width) * icon.height * 4 || icon.rgba.empty())
        return base::err("tray icon image is empty");
    AppImpl* a = impl_;
    std::optional<base::Result<void>> out;
    // The menu and icon are built on the event loop, where the widgets belong. If the loop never
    // ran the lambda, r carries the error and is returned before out is read.
    auto r = a->on_loop_blocking([&] {
        auto* menu = new QMenu();
        for (const auto& [id, text] : items) {
            QAction* act = menu->addAction(QString::fromStdString(text));
            const std::string item_id = id;
            // item_id is captured by value, so each action reports its own id after items is gone.
            QObject::connect(act, &QAction::triggered, a, [a, on_item, item_id] { on_item(App(a), item_id); });
        }
        QImage img(icon.rgba.data(), static_cast<int>(icon.width), static_cast<int>(icon.height),
                   QImage::Format_RGBA8888);
        // img only wraps icon.rgba, so copy() gives the pixmap pixels of its own.
        auto* tray = new QSystemTrayIcon(QIcon(QPixmap::fromImage(img.copy())), a);
        tray->setToolTip(QString::fromStdString(tooltip));
        tray->setContextMenu(menu);  // right click
        QObject::connect(tray, &QSystemTrayIcon::activated, a, [menu](QSystemTrayIcon::ActivationReason why) {
            if (why == QSystemTrayIcon::Trigger) menu->popup(QCursor::pos());  // left click
        });
        tray->show();
        a->tray = tray;
        // The icon is shown even with no tray present; the message only tells the user that it
        // appears later.
        if (!QSystemTrayIcon::isSystemTrayAvailable())
            std::cout << "[mewlark] no system tray yet; the tray icon shows when one appears\n"
                      << std::flush;
        out.emplace();
    });
    if (!r) return r;
    return *out;
}

}  // namespace shell
