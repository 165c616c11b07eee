/*
 * Runs the Qt application that shows the bundled web pages in windows. Builder::run checks the
 * asset table, registers the custom scheme, builds the QApplication, the web profile and the
 * AppImpl, creates the start windows from a zero-delay timer, runs the loop and then tears
 * everything down in order. AppImpl keeps the window map under windows_lock, plus the loop_running
 * and quitting flags that decide whether calls from other threads may still reach the loop. Window
 * and App methods reach widgets only through on_loop_blocking, which runs the work on the loop
 * thread and waits for it. Pages talk over QWebChannel to PageBridge: invoke goes to the command
 * handler, shellOp to the built-in operations, and answers and host events go back as signals.
 */
#include <QApplication>
#include <QBuffer>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QMoveEvent>
#include <QScreen>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QThread>
#include <QTimer>
#include <QWebChannel>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWindow>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/desktop.h"
#include "shell/internal.h"

// Q_INIT_RESOURCE declares its function in the enclosing namespace, so it lives out here.
static void init_shell_resources() { Q_INIT_RESOURCE(shell); }

namespace shell {

namespace {

// A failure the shell cannot go on from: ends in std::terminate with the error as the current
// exception, so the program's terminate handler reports it.
[[noreturn]] void fatal(const std::string& text) {
    try {
        throw std::runtime_error(text);
    } catch (...) {
        std::terminate();
    }
}

// Builds "<scheme>://<host>/<page>" from kScheme and kHost; AssetSchemeHandler serves that URL
// from the asset table.
QString page_url(const std::string& page) {
    return QStringLiteral("%1://%2/%3").arg(kScheme, kHost, QString::fromStdString(page));
}

QString json_qtext(const Json& v) { return QString::fromStdString(shell::json_text(v)); }

// Qt keeps a screen's origin in native pixels and scales everything inside it.
QPoint to_physical(QPoint logical, const QScreen* s) {
    // Without a screen the point comes back unchanged. Example: screen origin (1920, 0), ratio 2,
    // logical (2020, 100): the offset (100, 100) scales to (200, 200), giving (2120, 200); the
    // origin itself is not scaled.
    if (!s) return logical;
    const double dpr = s->devicePixelRatio();
    const QPoint o = s->geometry().topLeft();
    return o + QPoint(qRound((logical.x() - o.x()) * dpr), qRound((logical.y() - o.y()) * dpr));
}
// The inverse of to_physical on the same screen: (2120, 200) with origin (1920, 0) and ratio 2
// gives back (2020, 100). Rounding can move an odd offset by one pixel.
QPoint to_logical(QPoint physical, const QScreen* s) {
    if (!s) return physical;
    const double dpr = s->devicePixelRatio();
    const QPoint o = s->geometry().topLeft();
    return o + QPoint(qRound((physical.x() - o.x()) / dpr), qRound((physical.y() - o.y()) / dpr));
}

// s must not be null, since it is dereferenced first. Position is the screen's origin as it
// stands, sizes are logical sizes times the ratio (1280x720 at 1.5 gives 1920x1080), and the work
// area's origin goes through to_physical.
Monitor monitor_of(const QScreen* s) {
    Monitor m;
    const double dpr = s->devicePixelRatio();
    m.name = s->name().toStdString();
    const QRect g = s->geometry();
    const QRect a = s->availableGeometry();
    const QPoint wp = to_physical(a.topLeft(), s);
    m.position = {g.x(), g.y()};
    m.size = {static_cast<uint32_t>(qRound(g.width() * dpr)),
              static_cast<uint32_t>(qRound(g.height() * dpr))};
    m.work_position = {wp.x(), wp.y()};
    m.work_size = {static_cast<uint32_t>(qRound(a.width() * dpr)),
                   static_cast<uint32_t>(qRound(a.height() * dpr))};
    m.scale_factor = dpr;
    return m;
}

// The shape pages receive for a monitor: name, position, size, workArea with its own position and
// size, and scaleFactor.
Json monitor_json(const Monitor& m) {
    return Json{{"name", m.name},
                {"position", {{"x", m.position.x}, {"y", m.position.y}}},
                {"size", {{"width", m.size.width}, {"height", m.size.height}}},
                {"workArea",
                 {{"position", {{"x", m.work_position.x}, {"y", m.work_position.y}}},
                  {"size", {{"width", m.work_size.width}, {"height", m.work_size.height}}}}},
                {"scaleFactor", m.scale_factor}};
}

class Responder : public Invocation::Responder {
public:
    explicit Responder(PageBridge* b, int id) : bridge_(b), id_(id) {}
    // Callable from any thread: it copies id and text, then queues the answered signal on the
    // bridge's thread. The QPointer is checked both now and when the queued call runs, because the
    // bridge can go with its page in between; the answer is then dropped.
    void answer(bool ok, std::string text) override {
        QPointer<PageBridge> b = bridge_;
        const int id = id_;
        QString t = QString::fromStdString(text);
        if (!b) return;
        QMetaObject::invokeMethod(
            b.data(), [b, id, ok, t] { if (b) emit b->answered(id, ok, t); }, Qt::QueuedConnection);
    }

private:
    QPointer<PageBridge> bridge_;
    int id_;
};

// Links the signal handler to the loop: the handler writes one byte to [1], and the notifier set
// up in Builder::run reads [0]. Both stay -1 if socketpair fails, and then no handler is
// installed.
int g_signal_pipe[2] = {-1, -1};
void on_quit_signal(int) {
    char c = 1;
    // Only write is used in the handler because it is async-signal-safe; its result is ignored.
    [[maybe_unused]] auto n = ::write(g_signal_pipe[1], &c, 1);
}

// When set, App::monitors returns this list instead of asking Qt's screens.
std::function<std::vector<Monitor>()> g_monitor_source;

}  // namespace

// ---------- asset scheme ----------

void AssetSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
    // Only GET requests to kHost are served; anything else fails with RequestDenied.
    const QUrl url = job->requestUrl();
    if (url.host() != QLatin1String(kHost) || job->requestMethod() != "GET") {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    // The path is fully decoded before lookup, so "%20" in the URL matches a space in a table
    // name; an empty path or "/" serves /index.html.
    std::string path = url.path(QUrl::FullyDecoded).toStdString();
    if (path.empty() || path == "/") path = "/index.html";
    auto body = table_->read(path);
    if (!body) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    // The buffer is parented to the job, so it is freed together with it.
    auto* buf = new QBuffer(job);
    buf->setData(QByteArray(body->data(), static_cast<qsizetype>(body->size())));
    buf->open(QIODevice::ReadOnly);
    job->reply(QByteArray(AssetTable::content_type(path).data(),
                          static_cast<qsizetype>(AssetTable::content_type(path).size())),
               buf);
}

// ---------- page and view ----------

bool HostPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool) {
    // Only URLs on the asset scheme's own host may load; any other navigation is refused.
    return url.scheme() == QLatin1String(kScheme) && url.host() == QLatin1String(kHost);
}

HostView::HostView(WindowImpl* owner, QWidget* parent) : QWebEngineView(parent), owner_(owner) {}

void HostView::moveEvent(QMoveEvent* e) {
    QWebEngineView::moveEvent(e);
    // Moves that happen before the bridge is attached during creation send nothing. The frame's
    // top-left goes out in physical pixels, to pages that listen for "window:moved".
    if (!owner_->bridge) return;
    const QPoint p = to_physical(frameGeometry().topLeft(), screen());
    owner_->app->send_to(owner_, "window:moved", json_qtext(Json{{"x", p.x()}, {"y", p.y()}}));
}

void HostView::closeEvent(QCloseEvent* e) {
    QWebEngineView::closeEvent(e);
    // Only an accepted close tears down. Clearing alive makes later with_view calls answer "gone",
    // deleteLater avoids deleting the view inside its own handler, and window_gone ends the app
    // when this was the last window.
    if (e->isAccepted()) {
        owner_->alive = false;
        deleteLater();
        owner_->app->window_gone(owner_->spec.label);
    }
}

// ---------- bridge ----------

void PageBridge::invoke(const QString& name, const QString& args_json, int id) {
    // Parsing without exceptions turns bad JSON into a discarded value; such a message gets no
    // answer at all.
    Json args = Json::parse(args_json.toStdString(), nullptr, false);
    if (args.is_discarded()) return;  // malformed message: dropped
    Invocation inv(name.toStdString(), std::move(args), label_,
                   std::make_shared<Responder>(this, id));
    bool handled = false;
    // The handler reports whether it took the command; with no handler, or on false, the call is
    // rejected as not found.
    if (app_->handler) handled = app_->handler(app_->handle(), inv);
    if (!handled) inv.reject("Command " + name.toStdString() + " not found");
}

void PageBridge::shellOp(const QString& op_q, const QString& args_json, int id) {
    Json args = Json::parse(args_json.toStdString(), nullptr, false);
    if (args.is_discarded()) return;
    const std::string op = op_q.toStdString();
    auto answer = [&](bool ok, const Json& v) { emit answered(id, ok, json_qtext(v)); };
    // The capability check for this window's label and the op name comes before any lookup.
    if (!operation_allowed(app_->ctx.capabilities, label_, op)) {
        answer(false, op + " not allowed for window " + label_);
        return;
    }
    std::shared_ptr<WindowImpl> self;
    {
        // The shared_ptr copied out here keeps the WindowImpl alive for this call even if
        // window_gone erases it from the map meanwhile.
        std::lock_guard<std::mutex> g(app_->windows_lock);
        auto it = app_->windows.find(label_);
        if (it != app_->windows.end()) self = it->second;
    }
    if (!self) {
        answer(false, "window " + label_ + " is gone");
        return;
    }
    Window w(self);
    // True only when args is an object whose key holds a number, which is stored as a double.
    auto number = [&](const char* key, double& out) {
        if (!args.is_object() || !args.contains(key) || !args[key].is_number()) return false;
        out = args[key].get<double>();
        return true;
    };
    auto done = [&](const Result<void>& r) {
        if (r) answer(true, nullptr);
        else answer(false, r.error());
    };
    if (op == "event:listen" || op == "event:unlisten") {
        if (!args.is_object() || !args.contains("event") || !args["event"].is_string()) {
            answer(false, "missing event name");
            return;
        }
        const QString ev = QString::fromStdString(args["event"].get<std::string>());
        // This set decides which host events send_to passes on to this page.
        if (op == "event:listen") listening_.insert(ev);
        else listening_.erase(ev);
        answer(true, nullptr);
    } else if (op == "window:outer_position") {
        auto r = w.outer_position();
        if (r) answer(true, Json{{"x", r->x}, {"y", r->y}});
        else answer(false, r.error());
    } else if (op == "window:inner_size" || op == "window:outer_size") {
        auto r = op == "window:inner_size" ? w.inner_size() : w.outer_size();
        if (r) answer(true, Json{{"width", r->width}, {"height", r->height}});
        else answer(false, r.error());
    } else if (op == "window:scale_factor") {
        auto r = w.scale_factor();
        if (r) answer(true, *r);
        else answer(false, r.error());
    } else if (op == "window:is_visible") {
        auto r = w.is_visible();
        if (r) answer(true, *r);
        else answer(false, r.error());
    } else if (op == "window:current_monitor") {
        auto r = w.current_monitor();
        // Three outcomes: an error, null when the window is on no monitor, or the monitor's
        // object.
        if (!r) answer(false, r.error());
        else if (!r->has_value()) answer(true, nullptr);
        else answer(true, monitor_json(**r));
    } else if (op == "window:available_monitors") {
        Json list = Json::array();
        for (const auto& m : app_->handle().monitors()) list.push_back(monitor_json(m));
        answer(true, list);
    } else if (op == "window:set_position") {
        double x, y;
        if (!number("x", x) || !number("y", y)) return answer(false, "x and y must be numbers");
        // Coordinates round to the nearest integer, for example 10.5 becomes 11.
        done(w.set_position({static_cast<int32_t>(std::lround(x)), static_cast<int32_t>(std::lround(y))}));
    } else if (op == "window:set_size") {
        double wd, ht;
        // Values below 1 are refused before rounding, so 1.2 is accepted and becomes 1.
        if (!number("width", wd) || !number("height", ht) || wd < 1 || ht < 1)
            return answer(false, "width and height must be positive numbers");
        done(w.set_size({static_cast<uint32_t>(std::lround(wd)), static_cast<uint32_t>(std::lround(ht))}));
    } else if (op == "window:show") {
        done(w.show());
    } else if (op == "window:hide") {
        done(w.hide());
    } else if (op == "window:set_focus") {
        done(w.set_focus());
    } else if (op == "window:start_dragging") {
        done(w.start_dragging());
    } else if (op == "autostart:is_enabled" || op == "autostart:enable" || op == "autostart:disable") {
        const std::string& name = app_->ctx.product.product_name;
        // Available only after Builder::add_autostart_plugin; enabling registers the running
        // program's file under the product name.
        if (!app_->autostart) return answer(false, "run at logon is not available");
        if (op == "autostart:is_enabled") {
            auto r = autostart::is_enabled(name);
            if (r) answer(true, *r);
            else answer(false, r.error());
        } else if (op == "autostart:enable") {
            done(autostart::enable(name, QCoreApplication::applicationFilePath().toStdString()));
        } else {
            done(autostart::disable(name));
        }
    } else {
        answer(false, "unknown operation " + op);
    }
}

// ---------- application core ----------

AppImpl::AppImpl(AppContext c, std::unordered_map<std::type_index, void*> s)
    : ctx(std::move(c)), states(std::move(s)) {
    // Task bodies may block (network, waits); a generous cap keeps them from starving each other.
    pool.setMaxThreadCount(64);
    // Idle pool threads end after 30000 ms, that is 30 seconds.
    pool.setExpiryTimeout(30000);
}

AppImpl::~AppImpl() = default;

// False until Builder::run records the loop thread, and so always false for the testing handle.
bool AppImpl::on_loop() const { return loop_thread && QThread::currentThread() == loop_thread; }

// On the loop thread fn runs directly, since a blocking queued call to one's own thread would
// never return. From other threads it is refused before the loop runs or once quitting is set,
// because nothing would run the posted call.
Result<void> AppImpl::on_loop_blocking(const std::function<void()>& fn) {
    if (on_loop()) {
        fn();
        return {};
    }
    if (!loop_running || quitting) return err("the event loop is not running");
    if (!QMetaObject::invokeMethod(this, fn, Qt::BlockingQueuedConnection))
        return err("the event loop is not running");
    return {};
}

void AppImpl::send_to(WindowImpl* w, const QString& name, const QString& payload) {
    // Windows without a bridge, and pages that have not asked for this event through event:listen,
    // get nothing.
    if (w->bridge && w->bridge->listens(name)) emit w->bridge->hostEvent(name, payload);
}

void AppImpl::broadcast(const QString& name, const QString& payload) {
    // The windows are copied under the lock and the events are sent after it is released.
    std::vector<std::shared_ptr<WindowImpl>> all;
    {
        std::lock_guard<std::mutex> g(windows_lock);
        for (auto& [_, w] : windows) all.push_back(w);
    }
    for (auto& w : all) send_to(w.get(), name, payload);
}

void AppImpl::window_gone(const std::string& label) {
    bool empty;
    {
        std::lock_guard<std::mutex> g(windows_lock);
        windows.erase(label);
        empty = windows.empty();
    }
    // The code is whatever App::exit stored last, 0 if it was never called.
    if (empty) handle().exit(exit_code.load());
}

Result<std::shared_ptr<WindowImpl>> AppImpl::create_window_on_loop(const WindowSpec& spec) {
    {
        std::lock_guard<std::mutex> g(windows_lock);
        // Labels are unique: a second spec with the same label is refused and the first window is
        // left untouched.
        if (windows.count(spec.label))
            return err("a window with label `" + spec.label + "` already exists");
    }
    auto w = std::make_shared<WindowImpl>(this, spec);
    QWidget* owner = nullptr;
    if (!spec.owner.empty()) {
        std::lock_guard<std::mutex> g(windows_lock);
        auto it = windows.find(spec.owner);
        // An owner label that is not in the map leaves the window without a parent.
        if (it != windows.end()) owner = it->second->view;
    }
    auto* view = new HostView(w.get(), owner);
    // A widget with a parent needs Qt::Window to be a top-level window of its own instead of being
    // drawn inside the owner.
    Qt::WindowFlags flags = owner ? Qt::Window : Qt::WindowFlags();
    if (!spec.decorations) flags |= Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint;
    if (spec.always_on_top) flags |= Qt::WindowStaysOnTopHint;
    if (spec.always_on_bottom) flags |= Qt::WindowStaysOnBottomHint;
    if (spec.skip_taskbar) flags |= Qt::Tool;
    if (!spec.focusable) flags |= Qt::WindowDoesNotAcceptFocus;
    view->setWindowFlags(flags);
    // Stays off because HostView::closeEvent schedules the deletion itself after updating the
    // window map.
    view->setAttribute(Qt::WA_DeleteOnClose, false);
    if (!spec.focus) view->setAttribute(Qt::WA_ShowWithoutActivating);
    if (spec.transparent) view->setAttribute(Qt::WA_TranslucentBackground);
    view->setWindowTitle(QString::fromStdString(spec.title));
    if (!ctx.default_window_icon.rgba.empty()) {
        const Icon& ic = ctx.default_window_icon;
        QImage img(ic.rgba.data(), static_cast<int>(ic.width), static_cast<int>(ic.height),
                   QImage::Format_RGBA8888);
        // The QImage wraps the icon's bytes without owning them; copy gives the pixmap its own
        // pixels.
        view->setWindowIcon(QIcon(QPixmap::fromImage(img.copy())));
    }
    const QSize size(qRound(spec.width), qRound(spec.height));
    view->resize(size);
    if (!spec.resizable) view->setFixedSize(size);
    if (spec.position) view->move(qRound(spec.position->first), qRound(spec.position->second));

    // The page is the view's child, so deleting the view at shutdown takes the page, its channel
    // and its bridge with it.
    auto* page = new HostPage(profile, view);
    if (spec.transparent) page->setBackgroundColor(Qt::transparent);
    page->settings()->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, false);
    page->settings()->setAttribute(QWebEngineSettings::ShowScrollBars, false);
    page->settings()->setAttribute(QWebEngineSettings::FocusOnNavigationEnabled, spec.focus);

    auto* bridge = new PageBridge(this, spec.label, page);
    auto* channel = new QWebChannel(page);
    channel->registerObject(QStringLiteral("host"), bridge);
    page->setWebChannel(channel);
    // Injected at document creation into the main world, so the label, the qwebchannel client and
    // the bridge script exist before the page's own scripts run. The label is JSON-encoded, so
    // quotes in it stay inside a string literal.
    if (ctx.inject_bridge) {
        QFile qwc(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
        QFile ours(QStringLiteral(":/mewlark/page_bridge.js"));
        // The open results are not checked; a file that fails to open adds empty text.
        qwc.open(QIODevice::ReadOnly);
        ours.open(QIODevice::ReadOnly);
        QWebEngineScript script;
        script.setName(QStringLiteral("mewlark-bridge"));
        script.setInjectionPoint(QWebEngineScript::DocumentCreation);
        script.setWorldId(QWebEngineScript::MainWorld);
        script.setRunsOnSubFrames(false);
        script.setSourceCode(QStringLiteral("window.__mewlarkLabel=%1;\n")
                                 .arg(json_qtext(Json(spec.label))) +
                             QString::fromUtf8(qwc.readAll()) + QStringLiteral("\n") +
                             QString::fromUtf8(ours.readAll()));
        page->scripts().insert(script);
    }
    view->setPage(page);
    view->setContextMenuPolicy(Qt::NoContextMenu);
    view->setAcceptDrops(spec.file_drop);

    w->view = view;
    w->bridge = bridge;
    {
        std::lock_guard<std::mutex> g(windows_lock);
        // Registered before the URL loads, so calls the page makes at once find their window in
        // shellOp.
        windows[spec.label] = w;
    }
    view->setUrl(QUrl(page_url(spec.page)));
    if (spec.center && view->screen())
        view->move(view->screen()->availableGeometry().center() - view->rect().center());
    // winId creates the native window when needed, so native holds a real window id from here on.
    w->native = static_cast<uint64_t>(view->winId());
    std::unique_ptr<mewlark::platform::Desktop> desktop;
    // The skip-taskbar request is made both before the first show and after it; the desktop is
    // opened only for windows that ask.
    if (spec.skip_taskbar) {
        desktop = mewlark::platform::open_desktop();
        desktop->set_skip_taskbar(w->native);
    }
    if (spec.visible) view->show();
    if (desktop && spec.visible) desktop->set_skip_taskbar(w->native);
    return w;
}

// ---------- Window ----------

namespace {
// Runs fn with the view on the loop thread unless the view is gone or no longer alive. out is
// optional because the Result is only filled inside the lambda; it is always set when
// on_loop_blocking succeeds.
template <class T>
Result<T> with_view(const std::shared_ptr<WindowImpl>& impl, const std::function<Result<T>(HostView*)>& fn) {
    std::optional<Result<T>> out;
    auto r = impl->app->on_loop_blocking([&] {
        if (!impl->view || !impl->alive) out.emplace(err("window `" + impl->spec.label + "` is gone"));
        else out.emplace(fn(impl->view));
    });
    if (!r) return err(r.error());
    return std::move(*out);
}
// Wraps fn as a with_view<bool> call: success gives an empty Result, and any failure comes back
// with the window-gone message.
Result<void> void_op(const std::shared_ptr<WindowImpl>& impl, const std::function<void(HostView*)>& fn) {
    return with_view<bool>(impl, [&](HostView* v) -> Result<bool> { fn(v); return true; }).ok()
               ? Result<void>()
               : Result<void>(err("window `" + impl->spec.label + "` is gone"));
}
}  // namespace

const std::string& Window::label() const { return impl_->spec.label; }
// Read atomically, since other threads may call this while creation stores the id.
uint64_t Window::native_id() const { return impl_->native.load(); }

Result<PhysicalPosition> Window::outer_position() const {
    return with_view<PhysicalPosition>(impl_, [](HostView* v) -> Result<PhysicalPosition> {
        const QPoint p = to_physical(v->frameGeometry().topLeft(), v->screen());
        return PhysicalPosition{p.x(), p.y()};
    });
}
Result<PhysicalSize> Window::outer_size() const {
    return with_view<PhysicalSize>(impl_, [](HostView* v) -> Result<PhysicalSize> {
        // The frame size is scaled by the view's own ratio, for example 800x600 at 1.25 gives
        // 1000x750.
        const double dpr = v->devicePixelRatioF();
        const QSize s = v->frameGeometry().size();
        return PhysicalSize{static_cast<uint32_t>(qRound(s.width() * dpr)),
                            static_cast<uint32_t>(qRound(s.height() * dpr))};
    });
}
Result<PhysicalSize> Window::inner_size() const {
    return with_view<PhysicalSize>(impl_, [](HostView* v) -> Result<PhysicalSize> {
        const double dpr = v->devicePixelRatioF();
        return PhysicalSize{static_cast<uint32_t>(qRound(v->width() * dpr)),
                            static_cast<uint32_t>(qRound(v->height() * dpr))};
    });
}
Result<double> Window::scale_factor() const {
    return with_view<double>(impl_, [](HostView* v) -> Result<double> { return v->devicePixelRatioF(); });
}
Result<std::optional<Monitor>> Window::current_monitor() const {
    // The window's rectangle in physical pixels, the same units as a Monitor's position and size.
    auto rect = with_view<QRect>(impl_, [](HostView* v) -> Result<QRect> {
        const QPoint p = to_physical(v->frameGeometry().topLeft(), v->screen());
        const double dpr = v->devicePixelRatioF();
        return QRect(p, QSize(qRound(v->frameGeometry().width() * dpr),
                              qRound(v->frameGeometry().height() * dpr)));
    });
    if (!rect) return err(rect.error());
    // Taken from App::monitors, so a list given to set_monitor_source is used here too.
    const auto all = App(impl_->app).monitors();
    // The monitor holding the window's centre; else the one it overlaps most.
    const QPoint c = rect->center();
    const Monitor* best = nullptr;
    long best_area = -1;
    for (const auto& m : all) {
        QRect mr(m.position.x, m.position.y, static_cast<int>(m.size.width), static_cast<int>(m.size.height));
        // The first monitor in list order that holds the centre is returned at once.
        if (mr.contains(c)) return std::optional<Monitor>(m);
        QRect i = mr.intersected(*rect);
        long area = i.isEmpty() ? 0 : static_cast<long>(i.width()) * i.height();
        // Otherwise the largest overlap wins: a centre on no monitor with a 100x400 overlap on A
        // and none on B picks A. A window overlapping nothing gets an empty optional, since the
        // area must be above 0.
        if (area > best_area) best_area = area, best = &m;
    }
    if (best && best_area > 0) return std::optional<Monitor>(*best);
    return std::optional<Monitor>();
}
Result<void> Window::set_position(PhysicalPosition p) const {
    return void_op(impl_, [p](HostView* v) {
        QScreen* s = v->screen();
        // Picks the screen whose physical rectangle holds p; if several do, the last listed wins,
        // and if none does the view's current screen is kept.
        for (QScreen* cand : QGuiApplication::screens()) {
            const Monitor m = monitor_of(cand);
            if (p.x >= m.position.x && p.y >= m.position.y &&
                p.x < m.position.x + static_cast<int64_t>(m.size.width) &&
                p.y < m.position.y + static_cast<int64_t>(m.size.height))
                s = cand;
        }
        // Qt places windows in logical units, so the point goes through to_logical with the chosen
        // screen's ratio.
        v->move(to_logical(QPoint(p.x, p.y), s));
    });
}
Result<void> Window::set_size(PhysicalSize s) const {
    return void_op(impl_, [s, this](HostView* v) {
        const double dpr = v->devicePixelRatioF();
        // Example: 1000x700 physical at ratio 1.5 gives 667x467 logical, and never less than 1 on
        // either side.
        const QSize size(std::max(1, qRound(s.width / dpr)), std::max(1, qRound(s.height / dpr)));
        // A non-resizable window is fixed again at the new size rather than merely resized.
        if (!impl_->spec.resizable) v->setFixedSize(size);
        else v->resize(size);
    });
}
Result<void> Window::show() const { return void_op(impl_, [](HostView* v) { v->show(); }); }
Result<void> Window::hide() const { return void_op(impl_, [](HostView* v) { v->hide(); }); }
Result<bool> Window::is_visible() const {
    return with_view<bool>(impl_, [](HostView* v) -> Result<bool> { return v->isVisible(); });
}
Result<void> Window::set_focus() const {
    return void_op(impl_, [](HostView* v) {
        // Raises, asks for activation, then gives the view keyboard focus.
        v->raise();
        v->activateWindow();
        v->setFocus();
    });
}
Result<void> Window::set_always_on_top(bool on) const {
    return void_op(impl_, [on](HostView* v) {
        // On the native window: QWidget::setWindowFlags would hide a shown window.
        if (QWindow* h = v->windowHandle()) h->setFlag(Qt::WindowStaysOnTopHint, on);
        // Turning the hint on also raises the window, so it is on top at once.
        if (on) v->raise();
    });
}
Result<void> Window::start_dragging() const {
    auto r = with_view<bool>(impl_, [](HostView* v) -> Result<bool> {
        QWindow* h = v->windowHandle();
        // startSystemMove asks the window manager to move the window with the pointer; false means
        // it could not.
        if (!h || !h->startSystemMove()) return err("the window manager refused to move the window");
        return true;
    });
    if (!r) return err(r.error());
    return {};
}
Result<void> Window::close() const { return void_op(impl_, [](HostView* v) { v->close(); }); }

// ---------- App ----------

void set_monitor_source(std::function<std::vector<Monitor>()> source) {
    // Stored without a lock, so it must be set before any thread calls App::monitors.
    g_monitor_source = std::move(source);
}

const AppContext& App::context() const { return impl_->ctx; }

// The handle shares the WindowImpl; after the window closes it still exists, and its operations
// answer that the window is gone.
std::optional<Window> App::window(const std::string& label) const {
    std::lock_guard<std::mutex> g(impl_->windows_lock);
    auto it = impl_->windows.find(label);
    if (it == impl_->windows.end()) return std::nullopt;
    return Window(it->second);
}

// Creation runs on the loop thread; its result comes out through the optional.
Result<Window> App::create_window(const WindowSpec& spec) const {
    std::optional<Result<std::shared_ptr<WindowImpl>>> out;
    auto r = impl_->on_loop_blocking([&] { out.emplace(impl_->create_window_on_loop(spec)); });
    if (!r) return err(r.error());
    if (!*out) return err(out->error());
    return Window(out->value());
}

Result<void> App::emit_to_all_pages(const std::string& event, std::string payload_json) const {
    // The testing handle delivers events to the callback at once, with no loop involved.
    if (impl_->test_emit) {
        impl_->test_emit(event, payload_json);
        return {};
    }
    if (!impl_->loop_running || impl_->quitting) return err("the event loop is not running");
    AppImpl* a = impl_;
    QString n = QString::fromStdString(event), p = QString::fromStdString(payload_json);
    // Posted events from one thread are delivered in order, which keeps each thread's order.
    if (!QMetaObject::invokeMethod(a, [a, n, p] { a->broadcast(n, p); }, Qt::QueuedConnection))
        return err("the event loop is not running");
    return {};
}

// A type that was never registered ends the program through fatal instead of returning null.
void* App::state_ptr(std::type_index t) const {
    auto it = impl_->states.find(t);
    if (it == impl_->states.end()) fatal(std::string("state not managed: ") + t.name());
    return it->second;
}

void App::spawn_task(std::function<void()> task) const {
    // Runs on the shared pool of up to 64 threads; nothing waits for these tasks at shutdown.
    impl_->pool.start([task = std::move(task)]() mutable { task(); });
}

// The code is stored first so that it counts on every path. A running loop that is not yet
// quitting gets a queued quit; while quitting, only the code changes; with no running loop the
// process ends at once through _Exit after flushing stdout, without running destructors.
void App::exit(int code) const {
    impl_->exit_code = code;
    if (impl_->loop_running && !impl_->quitting) {
        impl_->quitting = true;
        QMetaObject::invokeMethod(qApp, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
        return;
    }
    if (!impl_->loop_running) {
        std::cout.flush();
        std::_Exit(code);
    }
}

std::vector<Monitor> App::monitors() const {
    if (g_monitor_source) return g_monitor_source();
    std::vector<Monitor> out;
    // The result is ignored, so when the loop cannot be reached the list comes back empty.
    impl_->on_loop_blocking([&] {
        for (QScreen* s : QGuiApplication::screens()) out.push_back(monitor_of(s));
    });
    return out;
}

// XDG_DATA_HOME, else $HOME/.local/share, else the temp folder, followed by the product
// identifier; HOME=/home/u with identifier "x" gives /home/u/.local/share/x.
std::filesystem::path App::app_data_dir() const {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    std::filesystem::path base;
    if (xdg && *xdg) base = xdg;
    else if (const char* home = std::getenv("HOME"); home && *home)
        base = std::filesystem::path(home) / ".local" / "share";
    else base = temp_dir();
    return base / impl_->ctx.product.identifier;
}

std::filesystem::path App::temp_dir() {
    const char* t = std::getenv("TMPDIR");
    if (t && *t) return t;
    return "/tmp";
}

bool App::on_event_loop() const { return impl_->on_loop(); }

Result<void> App::make_tray_icon(const Icon& icon, const std::string& tooltip,
                                 const std::vector<std::pair<std::string, std::string>>& items,
                                 std::function<void(App, const std::string&)> on_item) const {
    // The pixels must be RGBA8888 of exactly width*height*4 bytes, for example 1024 for 16x16; an
    // empty buffer is refused even when a side is 0.
    if (icon.rgba.size() != static_cast<std::size_t>(icon.width) * icon.height * 4 || icon.rgba.empty())
        return err("tray icon image is empty");
    AppImpl* a = impl_;
    std::optional<Result<void>> out;
    auto r = a->on_loop_blocking([&] {
        // The menu has no QObject parent, so nothing deletes it.
        auto* menu = new QMenu();
        for (const auto& [id, text] : items) {
            QAction* act = menu->addAction(QString::fromStdString(text));
            const std::string item_id = id;
            // Each action captures its own item id and calls on_item with a fresh App handle on
            // the loop thread.
            QObject::connect(act, &QAction::triggered, a, [a, on_item, item_id] { on_item(App(a), item_id); });
        }
        QImage img(icon.rgba.data(), static_cast<int>(icon.width), static_cast<int>(icon.height),
                   QImage::Format_RGBA8888);
        // Parented to AppImpl and also kept in a->tray, so shutdown deletes it before the profile
        // and the QApplication.
        auto* tray = new QSystemTrayIcon(QIcon(QPixmap::fromImage(img.copy())), a);
        tray->setToolTip(QString::fromStdString(tooltip));
        tray->setContextMenu(menu);  // right click
        QObject::connect(tray, &QSystemTrayIcon::activated, a, [menu](QSystemTrayIcon::ActivationReason why) {
            if (why == QSystemTrayIcon::Trigger) menu->popup(QCursor::pos());  // left click
        });
        tray->show();
        a->tray = tray;
        // The icon is shown anyway; only the message reports that no tray is there yet.
        if (!QSystemTrayIcon::isSystemTrayAvailable())
            std::cout << "[mewlark] no system tray yet; the tray icon shows when one appears\n"
                      << std::flush;
        out.emplace();
    });
    if (!r) return r;
    return *out;
}

// ---------- Builder ----------

Builder::Builder() = default;
Builder::~Builder() = default;
// Each setter returns *this so calls can be chained.
Builder& Builder::add_autostart_plugin() {
    autostart_ = true;
    return *this;
}
Builder& Builder::set_command_handler(CommandHandler h) {
    handler_ = std::move(h);
    return *this;
}
Builder& Builder::set_setup_hook(SetupHook h) {
    setup_ = std::move(h);
    return *this;
}

Error Builder::run(AppContext ctx, int argc, char** argv) {
    // Checked before Qt starts: every window's page must be in the table as "/" plus the page
    // name.
    if (!ctx.assets) return err("no page table");
    for (const auto& spec : ctx.windows)
        if (!ctx.assets->find("/" + spec.page)) return err("page not found: " + spec.page);

    init_shell_resources();
    {
        QWebEngineUrlScheme scheme(kScheme);
        scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
        scheme.setDefaultPort(QWebEngineUrlScheme::PortUnspecified);
        scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::LocalAccessAllowed |
                        QWebEngineUrlScheme::CorsEnabled |
                        QWebEngineUrlScheme::ContentSecurityPolicyIgnored);
        // Custom schemes must be registered before the QApplication exists, as Qt WebEngine
        // requires.
        QWebEngineUrlScheme::registerScheme(scheme);
    }
    // All windows share one renderer (same origin); per-monitor work areas need the atom.
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    // The flag is added only once, even when the variable already carries it.
    if (!flags.contains("--process-per-site")) flags += " --process-per-site";
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.trimmed());
    if (qEnvironmentVariableIsEmpty("QT_RELY_ON_NET_WORKAREA_ATOM"))
        qputenv("QT_RELY_ON_NET_WORKAREA_ATOM", "1");
    // Without a GPU render node OpenGL is a software rasteriser, and Qt Quick's own software
    // path presents frames at a third of its cost.
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND")) {
        bool gpu = false;
        std::error_code dri_ec;
        // Any /dev/dri/renderD* node counts as a GPU; a folder that is missing or unreadable sets
        // dri_ec and means none.
        for (auto& e : std::filesystem::directory_iterator("/dev/dri", dri_ec))
            if (e.path().filename().string().rfind("renderD", 0) == 0) gpu = true;
        if (!gpu) qputenv("QT_QUICK_BACKEND", "software");
    }
    // Must be set before the QApplication is built, as Qt WebEngine requires.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);

    // QApplication keeps a reference to argc, so the count lives in a static that outlives it.
    static int s_argc = argc;
    // On the heap: its destructor, which must run before the process ends, is what makes
    // Qt WebEngine write web storage to disk.
    auto* qapp = new QApplication(s_argc, argv);
    // Closing windows never quits by itself; window_gone and App::exit decide when to end.
    QApplication::setQuitOnLastWindowClosed(false);
    QCoreApplication::setApplicationName(QString::fromStdString(ctx.product.package_name));
    QCoreApplication::setApplicationVersion(QString::fromStdString(ctx.product.version));

    auto* app = new AppImpl(std::move(ctx), std::move(states_));
    app->handler = handler_;
    app->autostart = autostart_;
    app->loop_thread = QThread::currentThread();

    const auto data_dir = App(app).app_data_dir();
    std::error_code ec;
    // The data folder is made if it can be; an error here is ignored.
    std::filesystem::create_directories(data_dir, ec);
    app->profile = new QWebEngineProfile(QString::fromStdString(app->ctx.product.package_name), app);
    app->profile->setPersistentStoragePath(QString::fromStdString((data_dir / "webview").string()));
    app->profile->setCachePath(QString::fromStdString((data_dir / "webview-cache").string()));
    app->profile->setPersistentCookiesPolicy(QWebEngineProfile::ForcePersistentCookies);
    app->scheme = new AssetSchemeHandler(app->ctx.assets, app);
    app->profile->installUrlSchemeHandler(kScheme, app->scheme);

    // SIGINT/SIGTERM end the loop like the tray's quit, so web storage reaches the disk.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signal_pipe) == 0) {
        // The notifier turns a signal byte into App::exit(0) on the loop thread.
        auto* notifier = new QSocketNotifier(g_signal_pipe[0], QSocketNotifier::Read, app);
        QObject::connect(notifier, &QSocketNotifier::activated, app, [app] {
            char c;
            [[maybe_unused]] auto n = ::read(g_signal_pipe[0], &c, 1);
            App(app).exit(0);
        });
        struct sigaction sa {};
        sa.sa_handler = on_quit_signal;
        sigemptyset(&sa.sa_mask);
        // With SA_RESTART, system calls interrupted by these signals resume instead of failing
        // with EINTR.
        sa.sa_flags = SA_RESTART;
        sigaction(SIGINT, &sa, nullptr);
        sigaction(SIGTERM, &sa, nullptr);
    }

    // Runs only after exec has started, so windows and the setup hook see a running loop; any
    // failure ends the program through fatal.
    QTimer::singleShot(0, app, [app, setup = setup_] {
        app->loop_running = true;
        for (const auto& spec : app->ctx.windows) {
            if (!spec.create_at_start) continue;
            auto r = app->create_window_on_loop(spec);
            if (!r) fatal("failed to create window `" + spec.label + "`: " + r.error());
        }
        if (setup) {
            auto r = setup(App(app));
            if (!r) fatal("setup step failed: " + r.error());
        }
    });

    app->loop_running = true;
    const int code = QApplication::exec();
    app->loop_running = false;
    // From here on_loop_blocking and emit_to_all_pages refuse, and an App::exit from another
    // thread ends the process at once.
    app->quitting = true;

    // Views and pages go before the profile, so the profile can write web storage out.
    std::vector<std::shared_ptr<WindowImpl>> all;
    {
        std::lock_guard<std::mutex> g(app->windows_lock);
        for (auto& [_, w] : app->windows) all.push_back(w);
        app->windows.clear();
    }
    for (auto& w : all) {
        // Marked dead before deletion, so any later operation on a kept handle answers that the
        // window is gone.
        w->alive = false;
        delete w->view.data();
    }
    delete app->tray;
    delete app->profile;
    app->profile = nullptr;
    // Delivers pending events and deferred deletions before the QApplication is deleted.
    QCoreApplication::processEvents();
    delete qapp;
    std::cout.flush();
    std::cerr.flush();
    // Running tasks are not waited for: the process ends here.
    std::_Exit(app->exit_code.load() != 0 ? app->exit_code.load() : code);
}

}  // namespace shell

// ---------- no-loop handle for tests ----------

namespace shell::testing {
App make_app(std::unordered_map<std::type_index, void*> states,
             std::function<void(const std::string&, const std::string&)> on_emit) {
    // Never freed. With no loop thread, on_loop is false and loop_running stays false, so window
    // operations answer that the loop is not running.
    auto* impl = new AppImpl(AppContext{}, std::move(states));  // lives for the test process
    // A null callback becomes a no-op, so emits always take the testing path.
    impl->test_emit = on_emit ? std::move(on_emit) : [](const std::string&, const std::string&) {};
    return App(impl);
}
}  // namespace shell::testing
