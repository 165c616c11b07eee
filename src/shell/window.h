#pragma once
// Labelled windows made from a WindowSpec: the view, its page, file drops and the page's return
// after its render process ended.
#include <QObject>
#include <QPointer>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/app.h"

class QMimeData;

namespace shell {

class AppImpl;
class PageBridge;
class HostView;

// When to reload a page whose render process ended: at once, unless it ended again soon after
// the last reload; then ever later (1 s, 2 s, 4 s ... up to a minute), so a page that keeps
// crashing never spins.
class ReloadBackoff {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kSettled{30'000};
    static constexpr std::chrono::milliseconds kFirst{1'000};
    static constexpr std::chrono::milliseconds kLongest{60'000};
    // Called when the page's render process ended at `now`; the delay before its reload.
    std::chrono::milliseconds next(Clock::time_point now);

private:
    std::optional<Clock::time_point> last_reload_;
    int streak_ = 0;
};

// Files dragged onto a page. Chromium's own drop carries no paths, so the drag is caught on the
// widget that shows the page and told to it as the window's file notifications.
class FileDropFilter : public QObject {
    Q_OBJECT
public:
    using Sink = std::function<void(const QString& event, const QString& payload_json)>;
    FileDropFilter(Sink sink, QObject* parent) : QObject(parent), sink_(std::move(sink)) {}
    // Also takes every child widget that appears later (the page's widget comes and goes with
    // its render process).
    void watch(QWidget* view);
    bool eventFilter(QObject* watched, QEvent* e) override;
    // The local files among the dragged data, as the system's path bytes.
    static std::vector<std::string> local_paths(const QMimeData* data);

private:
    Sink sink_;
    // The paths this drag showed on entering: under X11 the data fetched again for the drop
    // sometimes comes back empty, and a drag's files don't change on the way.
    std::vector<std::string> dragged_;
};

class HostPage : public QWebEnginePage {
    Q_OBJECT
public:
    using QWebEnginePage::QWebEnginePage;

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool main_frame) override;
    QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }
};

class WindowImpl {
public:
    WindowImpl(AppImpl* app, WindowSpec spec) : app(app), spec(std::move(spec)) {}
    AppImpl* app;
    WindowSpec spec;
    QPointer<HostView> view;  // touched on the event loop only
    QPointer<PageBridge> bridge;
    ReloadBackoff reloads;    // event loop only
    std::atomic<uint64_t> native{0};
    std::atomic<bool> alive{true};
    // The outer position the toolkit last reported (x in the high, y in the low 32 bits), so
    // pollers on other threads need not ask the display server every cycle.
    std::atomic<uint64_t> moved_to{0};
    std::atomic<bool> moved_known{false};
    void note_position(int32_t x, int32_t y) {
        moved_to.store((uint64_t(uint32_t(x)) << 32) | uint32_t(y));
        moved_known.store(true);
    }
};

class HostView : public QWebEngineView {
    Q_OBJECT
public:
    HostView(WindowImpl* owner, QWidget* parent);

protected:
    void moveEvent(QMoveEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    WindowImpl* owner_;
};

// On the event loop.
base::Result<std::shared_ptr<WindowImpl>> create_window_on_loop(AppImpl* app, const WindowSpec& spec);

}  // namespace shell
