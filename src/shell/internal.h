#pragma once
// Qt-side pieces of the shell: the application core, the per-window bridge object and the page.
#include <QObject>
#include <QPointer>
#include <QThreadPool>
#include <QWebEnginePage>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "shell/app.h"

class QWebEngineProfile;
class QWebChannel;
class QSystemTrayIcon;

namespace shell {

inline constexpr const char* kScheme = "mewlark";
inline constexpr const char* kHost = "localhost";

class AssetSchemeHandler : public QWebEngineUrlSchemeHandler {
    Q_OBJECT
public:
    AssetSchemeHandler(const AssetTable* table, QObject* parent)
        : QWebEngineUrlSchemeHandler(parent), table_(table) {}
    void requestStarted(QWebEngineUrlRequestJob* job) override;

private:
    const AssetTable* table_;
};

class WindowImpl;

// One per window, so the caller's label is the host's word, never the page's.
class PageBridge : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString label READ label CONSTANT)
public:
    PageBridge(AppImpl* app, std::string label, QObject* parent)
        : QObject(parent), app_(app), label_(std::move(label)) {}
    QString label() const { return QString::fromStdString(label_); }
    bool listens(const QString& event) const { return listening_.count(event) != 0; }

public slots:
    void invoke(const QString& name, const QString& args_json, int id);
    void shellOp(const QString& op, const QString& args_json, int id);

signals:
    void answered(int id, bool ok, const QString& json);
    void hostEvent(const QString& name, const QString& payload_json);

private:
    AppImpl* app_;
    std::string label_;
    std::set<QString> listening_;
};

class HostPage : public QWebEnginePage {
    Q_OBJECT
public:
    using QWebEnginePage::QWebEnginePage;

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool main_frame) override;
    QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }
};

class HostView : public QWebEngineView {
    Q_OBJECT
public:
    HostView(WindowImpl* owner, QWidget* parent);

protected:
    void moveEvent(QMoveEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    WindowImpl* owner_;
};

class WindowImpl {
public:
    WindowImpl(AppImpl* app, WindowSpec spec) : app(app), spec(std::move(spec)) {}
    AppImpl* app;
    WindowSpec spec;
    QPointer<HostView> view;       // touched on the event loop only
    QPointer<PageBridge> bridge;
    std::atomic<uint64_t> native{0};
    std::atomic<bool> alive{true};
};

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
    AssetSchemeHandler* scheme = nullptr;
    QThreadPool pool;
    std::atomic<bool> loop_running{false};
    std::atomic<bool> quitting{false};
    std::atomic<int> exit_code{0};
    QThread* loop_thread = nullptr;

    std::mutex windows_lock;
    std::map<std::string, std::shared_ptr<WindowImpl>> windows;

    QSystemTrayIcon* tray = nullptr;

    bool on_loop() const;
    // Runs fn on the event loop and waits for it; fails once the loop is gone.
    Result<void> on_loop_blocking(const std::function<void()>& fn);
    Result<std::shared_ptr<WindowImpl>> create_window_on_loop(const WindowSpec& spec);
    void window_gone(const std::string& label);
    void broadcast(const QString& name, const QString& payload);
    void send_to(WindowImpl* w, const QString& name, const QString& payload);
    App handle() { return App(this); }
};

}  // namespace shell
