#pragma once
// The application core: what every window, the bridge, the tray and the run share. It is made
// once and never deleted, so anything posted to it stays safe whenever it arrives.
#include <QObject>
#include <QThreadPool>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "shell/app.h"

class QWebEngineProfile;
class QSystemTrayIcon;

namespace shell {

class WindowImpl;

class AppImpl : public QObject {
    Q_OBJECT
public:
    AppImpl(AppContext ctx, std::unordered_map<std::type_index, void*> states);
    ~AppImpl() override;

    AppContext ctx;
    std::unordered_map<std::type_index, void*> states;
    CommandHandler handler;
    bool autostart = false;
    std::function<void(const std::string&, const std::string&)> test_emit;  // no-loop mode

    QWebEngineProfile* profile = nullptr;
    QThreadPool pool;
    std::atomic<bool> loop_running{false};
    std::atomic<bool> quitting{false};
    std::atomic<int> exit_code{0};
    std::function<void()> last;  // set by exit_then before the loop is told to quit
    QThread* loop_thread = nullptr;

    std::mutex windows_lock;
    std::map<std::string, std::shared_ptr<WindowImpl>> windows;

    QSystemTrayIcon* tray = nullptr;

    bool on_loop() const;
    // Runs fn on the event loop and waits for it; fails once the loop is gone.
    base::Result<void> on_loop_blocking(const std::function<void()>& fn);
    // Runs fn on the event loop later, from any thread; dropped once the shell is tearing down.
    void post(std::function<void()> fn);
    std::shared_ptr<WindowImpl> find_window(const std::string& label);
    void window_gone(const std::string& label);
    void broadcast(const QString& name, const QString& payload);
    void send_to(WindowImpl* w, const QString& name, const QString& payload);
    // "[package] " + text + "\n" on the error output.
    void log_error(const std::string& text) const;
    App handle() { return App(this); }
};

}  // namespace shell
