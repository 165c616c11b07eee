/*
 * Builds and drives the web-view windows. create_window_on_loop makes a HostView with its
 * HostPage, bridge and web channel, registers it in the application's window map under its label,
 * and wires reloads for when a render process ends. Window methods reach the view only through
 * with_view or void_op, which run the body on the event loop and report a gone window instead of
 * touching it. Positions and sizes cross the API in physical pixels and are converted per screen
 * through its device pixel ratio. FileDropFilter turns drags of local files into page events, and
 * monitors_blocking lists the screens, passed through a source set by set_monitor_source if there
 * is one.
 */
#include "shell/window.h"

#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QMimeData>
#include <QMoveEvent>
#include <QScreen>
#include <QTimer>
#include <QWebChannel>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWindow>
#include <algorithm>

#include "base/int32.h"
#include "platform/desktop.h"
#include "shell/bridge.h"
#include "shell/internal.h"
#include "shell/scheme.h"

namespace shell {

namespace {

// Serialises a JSON value to text for the payloads sent to pages.
QString qtext(const Json& v) { return QString::fromStdString(json_text(v)); }

// Qt keeps a screen's origin in native pixels and scales everything inside it.
QPoint to_physical(QPoint logical, const QScreen* s) {
    // With no screen, no ratio is known and the point passes through unchanged.
    if (!s) return logical;
    const double dpr = s->devicePixelRatio();
    const QPoint o = s->geometry().topLeft();
    // Only the offset inside the screen is scaled. For example, at ratio 1.5 with origin (1920,0),
    // logical (2020,100) becomes (2070,150).
    return o + QPoint(qRound((logical.x() - o.x()) * dpr), qRound((logical.y() - o.y()) * dpr));
}

Monitor monitor_of(const QScreen* s) {
    Monitor m;
    const double dpr = s->devicePixelRatio();
    m.name = s->name().toStdString();
    const QRect g = s->geometry();
    const QRect a = s->availableGeometry();
    const QPoint wp = to_physical(a.topLeft(), s);
    // position keeps the screen's native origin, while the sizes and the work area are scaled, so
    // every field is in physical pixels.
    m.position = {g.x(), g.y()};
    m.size = {static_cast<uint32_t>(qRound(g.width() * dpr)),
              static_cast<uint32_t>(qRound(g.height() * dpr))};
    m.work_position = {wp.x(), wp.y()};
    m.work_size = {static_cast<uint32_t>(qRound(a.width() * dpr)),
                   static_cast<uint32_t>(qRound(a.height() * dpr))};
    m.scale_factor = dpr;
    return m;
}

const char* termination_text(QWebEnginePage::RenderProcessTerminationStatus s) {
    switch (s) {
        case QWebEnginePage::NormalTerminationStatus: return "ended";
        case QWebEnginePage::AbnormalTerminationStatus: return "ended abnormally";
        case QWebEnginePage::CrashedTerminationStatus: return "crashed";
        case QWebEnginePage::KilledTerminationStatus: return "killed";
    }
    // Any status outside the four named cases reads as ended.
    return "ended";
}

// Stays empty unless set_monitor_source installs a source; monitors_blocking then passes its list
// through it.
std::function<std::vector<Monitor>(const std::vector<Monitor>&)> g_monitor_source;

// Twice the whole virtual screen, and never past 32767, where X11's 16-bit coordinates end.
PhysicalSize largest_window_size() {
    constexpr int64_t kX11Side = 32767;
    int64_t left = 0, top = 0, right = 0, bottom = 0;
    // any marks the first screen, which seeds the bounds instead of the zero start values.
    bool any = false;
    for (QScreen* scr : QGuiApplication::screens()) {
        const Monitor m = monitor_of(scr);
        const int64_t r = m.position.x + int64_t(m.size.width), b = m.position.y + int64_t(m.size.height);
        left = any ? std::min<int64_t>(left, m.position.x) : m.position.x;
        top = any ? std::min<int64_t>(top, m.position.y) : m.position.y;
        right = any ? std::max(right, r) : r;
        bottom = any ? std::max(bottom, b) : b;
        any = true;
    }
    // With no screens, both sides fall back to the cap. For example, one 1920x1080 screen gives
    // 3840x2160, and a span of 16384 px or more clamps to 32767.
    const int64_t w = any ? std::min(kX11Side, 2 * (right - left)) : kX11Side;
    const int64_t h = any ? std::min(kX11Side, 2 * (bottom - top)) : kX11Side;
    // The floor of 1 keeps a degenerate layout from yielding a zero size.
    return PhysicalSize{static_cast<uint32_t>(std::max<int64_t>(1, w)),
                        static_cast<uint32_t>(std::max<int64_t>(1, h))};
}

// Holds a window at one size. At a fractional scale Qt gives the window manager size steps of the
// rounded scale (2 device px at 1.5) counted from a base of 0, and a manager that keeps to them
// takes a pixel off every odd size; counted from the size itself, the size is always a step.
void hold_size(QWidget* v, QSize size) {
    // The base is set together with the fixed size, so the size steps count from this size.
    v->setBaseSize(size);
    v->setFixedSize(size);
}

}  // namespace

// ---------- reloads ----------

std::chrono::milliseconds ReloadBackoff::next(Clock::time_point now) {
    // A reload within kSettled of the last one extends the streak. A later one resets it to zero,
    // so the first end after a quiet spell reloads at once.
    if (last_reload_ && now - *last_reload_ < kSettled) ++streak_;
    else streak_ = 0;
    std::chrono::milliseconds delay{0};
    if (streak_ > 0) {
        delay = kFirst;
        // The delay doubles for each step past the first and stops at kLongest. For example, a
        // streak of 3 gives kFirst times 4 unless that exceeds kLongest.
        for (int i = 1; i < streak_ && delay < kLongest; ++i) delay *= 2;
        if (delay > kLongest) delay = kLongest;
    }
    // Stores when the reload will happen, not now, so the settle window counts from the actual
    // reload.
    last_reload_ = now + delay;
    return delay;
}

// ---------- file drops ----------

void FileDropFilter::watch(QWidget* view) {
    view->installEventFilter(this);
    // Existing child widgets get the filter here, and later ones get it through ChildAdded,
    // because drag events may reach a child rather than the view.
    for (QObject* child : view->children())
        if (child->isWidgetType()) child->installEventFilter(this);
}

std::vector<std::string> FileDropFilter::local_paths(const QMimeData* data) {
    std::vector<std::string> out;
    if (!data || !data->hasUrls()) return out;
    for (const QUrl& u : data->urls())
        if (u.isLocalFile()) out.push_back(QFile::encodeName(u.toLocalFile()).toStdString());
    return out;
}

bool FileDropFilter::eventFilter(QObject* watched, QEvent* e) {
    switch (e->type()) {
        case QEvent::ChildAdded: {
            QObject* child = static_cast<QChildEvent*>(e)->child();
            if (child->isWidgetType()) child->installEventFilter(this);
            // Returning false lets the event continue to its target.
            return false;
        }
        case QEvent::DragLeave:
            // Leaving clears the paths read on entering, so a later drop carries nothing stale.
            dragged_.clear();
            return false;
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop: {
            auto* d = static_cast<QDropEvent*>(e);
            // Under X11 reading the data waits on the drag source, which may stall or be gone:
            // a move keeps to the paths read on entering.
            if (e->type() == QEvent::DragMove) {
                // When entering found no local files, the move is left to the view.
                if (dragged_.empty()) return false;
                d->acceptProposedAction();
                return true;
            }
            auto paths = local_paths(d->mimeData());
            if (e->type() == QEvent::Drop) {
                // If the drop's own data gives no local files, the paths read on entering are
                // used.
                if (paths.empty()) paths = std::move(dragged_);
                dragged_.clear();
            } else {
                dragged_ = paths;
            }
            // With no local files, the event goes to the view and no page event is sent.
            if (paths.empty()) return false;
            d->acceptProposedAction();
            Json list = Json::array();
            for (const auto& p : paths) list.push_back(p);
            // Entering sends window:file-drag-enter and a drop sends window:file-drop, each with a
            // paths array. Returning true keeps the view from handling the event too.
            sink_(e->type() == QEvent::Drop ? QStringLiteral("window:file-drop")
                                            : QStringLiteral("window:file-drag-enter"),
                  qtext(Json{{"paths", list}}));
            return true;
        }
        default:
            // Every other event falls through to QObject's default filtering.
            return QObject::eventFilter(watched, e);
    }
}

// ---------- page and view ----------

bool HostPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool) {
    // Every navigation off the page origin is refused, whatever its type or frame.
    return is_page_url(url);
}

HostView::HostView(WindowImpl* owner, QWidget* parent) : QWebEngineView(parent), owner_(owner) {}

void HostView::moveEvent(QMoveEvent* e) {
    QWebEngineView::moveEvent(e);
    // Reports the frame's top-left in physical pixels, the same units as outer_position_blocking.
    const QPoint p = to_physical(frameGeometry().topLeft(), screen());
    owner_->note_position(p.x(), p.y());
    // The position is recorded even without a bridge; only the page event needs one.
    if (!owner_->bridge) return;
    owner_->app->send_to(owner_, "window:moved", qtext(Json{{"x", p.x()}, {"y", p.y()}}));
}

void HostView::showEvent(QShowEvent* e) {
    QWebEngineView::showEvent(e);
    // A window manager drops the window's states when it is hidden, and the toolkit maps it
    // again with only its own: ask again before every map.
    if (owner_->spec.skip_taskbar)
        (void)platform::open_desktop()->set_skip_taskbar(static_cast<uint64_t>(winId()));
}

void HostView::closeEvent(QCloseEvent* e) {
    QWebEngineView::closeEvent(e);
    // Only an accepted close tears down. alive goes false first so with_view refuses the window,
    // deleteLater frees the view after the event returns, and window_gone drops the label and
    // exits the app when it was the last window.
    if (e->isAccepted()) {
        owner_->alive = false;
        deleteLater();
        owner_->app->window_gone(owner_->spec.label);
    }
}

base::Result<std::shared_ptr<WindowImpl>> create_window_on_loop(AppImpl* app, const WindowSpec& spec) {
    // Labels are unique, so a duplicate fails before any widget is made.
    if (app->find_window(spec.label))
        return base::err("a window with label `" + spec.label + "` already exists");
    auto w = std::make_shared<WindowImpl>(app, spec);
    QWidget* owner = nullptr;
    // An owner label that names no window is ignored, and the window becomes top-level.
    if (!spec.owner.empty())
        if (auto o = app->find_window(spec.owner)) owner = o->view;
    auto* view = new HostView(w.get(), owner);
    // A widget with a parent needs Qt::Window to be its own window instead of being drawn inside
    // its owner.
    Qt::WindowFlags flags = owner ? Qt::Window : Qt::WindowFlags();
    if (!spec.decorations) flags |= Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint;
    if (spec.always_on_top) flags |= Qt::WindowStaysOnTopHint;
    if (spec.always_on_bottom) flags |= Qt::WindowStaysOnBottomHint;
    if (spec.skip_taskbar) flags |= Qt::Tool;
    if (!spec.focusable) flags |= Qt::WindowDoesNotAcceptFocus;
    view->setWindowFlags(flags);
    // Closing must not delete the view, because closeEvent schedules that itself after the window
    // is unregistered.
    view->setAttribute(Qt::WA_DeleteOnClose, false);
    if (!spec.focus) view->setAttribute(Qt::WA_ShowWithoutActivating);
    if (spec.transparent) view->setAttribute(Qt::WA_TranslucentBackground);
    view->setWindowTitle(QString::fromStdString(spec.title));
    if (!app->ctx.default_window_icon.rgba.empty()) {
        const Icon& ic = app->ctx.default_window_icon;
        QImage img(ic.rgba.data(), static_cast<int>(ic.width), static_cast<int>(ic.height),
                   QImage::Format_RGBA8888);
        view->setWindowIcon(QIcon(QPixmap::fromImage(img.copy())));
    }
    // Spec sizes are rounded to whole logical pixels; for example, 300.5 becomes 301.
    const QSize size(qRound(spec.width), qRound(spec.height));
    view->resize(size);
    if (!spec.resizable) hold_size(view, size);
    if (spec.position) view->move(qRound(spec.position->first), qRound(spec.position->second));

    // The page uses the shared profile and is parented to the view, so it is freed along with the
    // view.
    auto* page = new HostPage(app->profile, view);
    if (spec.transparent) page->setBackgroundColor(Qt::transparent);
    restrict_page_settings(page->settings());
    page->settings()->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, false);
    // The pages' roots never scroll; the speech bubble and the panels show their own thin scrollbars.
    page->settings()->setAttribute(QWebEngineSettings::ShowScrollBars, true);
    page->settings()->setAttribute(QWebEngineSettings::FocusOnNavigationEnabled, spec.focus);

    // The bridge is exposed to the page as host on its channel.
    auto* bridge = new PageBridge(app, w, spec.label, page);
    auto* channel = new QWebChannel(page);
    channel->registerObject(QStringLiteral("host"), bridge);
    page->setWebChannel(channel);
    // With inject_bridge set, a script runs at document creation in the main frame only, ahead of
    // the page's own scripts. It sets the label and the operations, then loads the channel library
    // and the page bridge code.
    if (app->ctx.inject_bridge) {
        QFile qwc(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
        QFile ours(QStringLiteral(":/mewlark/page_bridge.js"));
        qwc.open(QIODevice::ReadOnly);
        ours.open(QIODevice::ReadOnly);
        QWebEngineScript script;
        script.setName(QStringLiteral("mewlark-bridge"));
        script.setInjectionPoint(QWebEngineScript::DocumentCreation);
        script.setWorldId(QWebEngineScript::MainWorld);
        script.setRunsOnSubFrames(false);
        script.setSourceCode(QStringLiteral("window.__mewlarkLabel=%1;\nwindow.__mewlarkOps=%2;\n")
                                 .arg(qtext(Json(spec.label)),
                                      QString::fromStdString(operations_for_page())) +
                             QString::fromUtf8(qwc.readAll()) + QStringLiteral("\n") +
                             QString::fromUtf8(ours.readAll()));
        page->scripts().insert(script);
    }
    view->setPage(page);
    view->setContextMenuPolicy(Qt::NoContextMenu);
    // Drops are accepted only when the spec asks for them. The filter sends its events to this
    // window alone, through send_to.
    view->setAcceptDrops(spec.file_drop);
    if (spec.file_drop) {
        WindowImpl* raw = w.get();
        auto* drops = new FileDropFilter(
            [app, raw](const QString& event, const QString& payload) { app->send_to(raw, event, payload); },
            view);
        drops->watch(view);
    }

    // A new document listens afresh.
    QObject::connect(page, &QWebEnginePage::loadStarted, bridge, [bridge] { bridge->forget_listeners(); });
    // A render process made anew (after one was killed) draws on white until told otherwise, and
    // Qt passes a background on only when it changes: change it there and back on every load.
    if (spec.transparent)
        QObject::connect(page, &QWebEnginePage::loadStarted, page, [page] {
            page->setBackgroundColor(Qt::white);
            page->setBackgroundColor(Qt::transparent);
        });
    // A render process that ended (killed for memory, crashed) leaves the window empty: load the
    // page again, later each time it keeps ending.
    WindowImpl* raw = w.get();
    QObject::connect(page, &QWebEnginePage::renderProcessTerminated, view,
                     [app, raw, view](QWebEnginePage::RenderProcessTerminationStatus status, int code) {
                         // A normal end or an application shutting down needs no reload.
                         if (status == QWebEnginePage::NormalTerminationStatus || app->quitting) return;
                         // Repeated ends within the settle time make the delay grow through
                         // ReloadBackoff.
                         const auto delay = raw->reloads.next(ReloadBackoff::Clock::now());
                         app->log_error("page crashed (" + raw->spec.label + "): " +
                                        termination_text(status) + ", exit code " +
                                        std::to_string(code) + " -> reloading in " +
                                        std::to_string(delay.count()) + " ms");
                         const QUrl url(page_url(raw->spec.page));
                         // The timer is tied to the view, so a view destroyed before it fires
                         // cancels the reload.
                         QTimer::singleShot(delay, view, [view, url] { view->setUrl(url); });
                     });

    // view and bridge are set before the window enters the map, so find_window never hands out a
    // window without them.
    w->view = view;
    w->bridge = bridge;
    {
        std::lock_guard<std::mutex> g(app->windows_lock);
        app->windows[spec.label] = w;
    }
    view->setUrl(QUrl(page_url(spec.page)));
    if (spec.center && view->screen())
        view->move(view->screen()->availableGeometry().center() - view->rect().center());
    // winId creates the native window, so native_id has a value even for a window that stays
    // hidden.
    w->native = static_cast<uint64_t>(view->winId());
    if (spec.visible) view->show();
    return w;
}

// ---------- Window ----------

namespace {
template <class T>
base::Result<T> with_view(const std::shared_ptr<WindowImpl>& impl, const std::function<base::Result<T>(HostView*)>& fn) {
    std::optional<base::Result<T>> out;
    // The body runs on the event loop. A view that is null or marked dead gives an error naming
    // the label instead of a call on a freed widget.
    auto r = impl->app->on_loop_blocking([&] {
        if (!impl->view || !impl->alive) out.emplace(base::err("window `" + impl->spec.label + "` is gone"));
        else out.emplace(fn(impl->view));
    });
    // An error here means the body never ran, so out is read only after this check.
    if (!r) return base::err(r.error());
    return std::move(*out);
}
base::Result<void> void_op(const std::shared_ptr<WindowImpl>& impl, const std::function<base::Result<void>(HostView*)>& fn) {
    // with_view needs a value type, so success is carried as true and then dropped.
    auto r = with_view<bool>(impl, [&](HostView* v) -> base::Result<bool> {
        auto x = fn(v);
        if (!x) return base::err(x.error());
        return true;
    });
    if (!r) return base::err(r.error());
    return {};
}
base::Result<void> void_op(const std::shared_ptr<WindowImpl>& impl, const std::function<void(HostView*)>& fn) {
    // Wraps a body that cannot fail into the Result form.
    return void_op(impl, std::function<base::Result<void>(HostView*)>([&](HostView* v) -> base::Result<void> {
        fn(v);
        return {};
    }));
}
}  // namespace

const std::string& Window::label() const { return impl_->spec.label; }
// Read atomically, since any thread may ask.
uint64_t Window::native_id() const { return impl_->native.load(); }

base::Result<PhysicalPosition> Window::outer_position_blocking() const {
    return with_view<PhysicalPosition>(impl_, [](HostView* v) -> base::Result<PhysicalPosition> {
        const QPoint p = to_physical(v->frameGeometry().topLeft(), v->screen());
        return PhysicalPosition{p.x(), p.y()};
    });
}
std::optional<PhysicalPosition> Window::reported_position() const {
    // Nothing is known until a first move has been recorded.
    if (!impl_->moved_known.load()) return std::nullopt;
    const uint64_t v = impl_->moved_to.load();
    // x sits in the high 32 bits and y in the low 32, so one atomic load gives a consistent pair.
    // The casts restore negative values, so 0xFFFFFFFF becomes -1.
    return PhysicalPosition{int32_t(uint32_t(v >> 32)), int32_t(uint32_t(v))};
}
base::Result<PhysicalSize> Window::outer_size_blocking() const {
    return with_view<PhysicalSize>(impl_, [](HostView* v) -> base::Result<PhysicalSize> {
        const double dpr = v->devicePixelRatioF();
        // frameGeometry includes the window frame, while inner_size_blocking uses the client area.
        const QSize s = v->frameGeometry().size();
        return PhysicalSize{static_cast<uint32_t>(qRound(s.width() * dpr)),
                            static_cast<uint32_t>(qRound(s.height() * dpr))};
    });
}
base::Result<PhysicalSize> Window::inner_size_blocking() const {
    return with_view<PhysicalSize>(impl_, [](HostView* v) -> base::Result<PhysicalSize> {
        const double dpr = v->devicePixelRatioF();
        return PhysicalSize{static_cast<uint32_t>(qRound(v->width() * dpr)),
                            static_cast<uint32_t>(qRound(v->height() * dpr))};
    });
}
base::Result<double> Window::scale_factor_blocking() const {
    return with_view<double>(impl_, [](HostView* v) -> base::Result<double> { return v->devicePixelRatioF(); });
}
base::Result<std::optional<Monitor>> Window::current_monitor_blocking() const {
    // The window's rectangle is taken in physical pixels on the loop and compared with monitors in
    // the same units.
    auto rect = with_view<QRect>(impl_, [](HostView* v) -> base::Result<QRect> {
        const QPoint p = to_physical(v->frameGeometry().topLeft(), v->screen());
        const double dpr = v->devicePixelRatioF();
        return QRect(p, QSize(qRound(v->frameGeometry().width() * dpr),
                              qRound(v->frameGeometry().height() * dpr)));
    });
    if (!rect) return base::err(rect.error());
    // This list goes through the monitor source too, so an installed source changes which monitor
    // is chosen.
    const auto all = App(impl_->app).monitors_blocking();
    // The monitor holding the window's centre; else the one it overlaps most.
    const QPoint c = rect->center();
    const Monitor* best = nullptr;
    long best_area = -1;
    for (const auto& m : all) {
        QRect mr(m.position.x, m.position.y, static_cast<int>(m.size.width), static_cast<int>(m.size.height));
        // The first monitor that holds the centre wins outright.
        if (mr.contains(c)) return std::optional<Monitor>(m);
        QRect i = mr.intersected(*rect);
        long area = i.isEmpty() ? 0 : static_cast<long>(i.width()) * i.height();
        if (area > best_area) best_area = area, best = &m;
    }
    // A window that touches no monitor gives an empty optional rather than an error.
    if (best && best_area > 0) return std::optional<Monitor>(*best);
    return std::optional<Monitor>();
}
base::Result<void> Window::set_position_blocking(PhysicalPosition p) const {
    return void_op(impl_, std::function<base::Result<void>(HostView*)>([p](HostView* v) -> base::Result<void> {
        QScreen* s = v->screen();
        // The last screen whose physical rectangle holds the point is used. If none holds it, the
        // view's current screen converts it.
        for (QScreen* cand : QGuiApplication::screens()) {
            const Monitor m = monitor_of(cand);
            if (p.x >= m.position.x && p.y >= m.position.y &&
                p.x < m.position.x + static_cast<int64_t>(m.size.width) &&
                p.y < m.position.y + static_cast<int64_t>(m.size.height))
                s = cand;
        }
        // In 64 bits: the whole 32-bit range minus a screen's origin must not wrap.
        const double dpr = s ? s->devicePixelRatio() : 1.0;
        const QPoint o = s ? s->geometry().topLeft() : QPoint();
        // The inverse of to_physical: the offset from the screen origin is divided by the ratio.
        // For example, physical (2070,150) at 1.5 on a screen at (1920,0) gives (2020,100).
        const int64_t lx = o.x() + std::llround((static_cast<int64_t>(p.x) - o.x()) / dpr);
        const int64_t ly = o.y() + std::llround((static_cast<int64_t>(p.y) - o.y()) / dpr);
        // A result outside 32 bits is refused before QPoint would truncate it.
        if (!base::fits_int32(lx) || !base::fits_int32(ly))
            return base::err("window position " + std::to_string(p.x) + "," + std::to_string(p.y) +
                       " is out of range");
        v->move(QPoint(static_cast<int>(lx), static_cast<int>(ly)));
        return {};
    }));
}
base::Result<void> Window::set_size_blocking(PhysicalSize s) const {
    return void_op(impl_, std::function<base::Result<void>(HostView*)>([s, this](HostView* v) -> base::Result<void> {
        // Every pixel of a window costs memory in each process that draws it: refuse what no
        // window on this desktop can use before the toolkit allocates for it.
        const PhysicalSize most = largest_window_size();
        // Either side over the desktop limit is refused with that limit in the message.
        if (s.width > most.width || s.height > most.height)
            return base::err("window size " + std::to_string(s.width) + "x" + std::to_string(s.height) +
                       " is larger than this desktop can use (at most " + std::to_string(most.width) +
                       "x" + std::to_string(most.height) + ")");
        const double dpr = v->devicePixelRatioF();
        // The physical size is divided by the ratio and kept at least 1. For example, 301 px at
        // 1.5 gives 201 logical.
        const int64_t w = std::max<int64_t>(1, std::llround(s.width / dpr));
        const int64_t h = std::max<int64_t>(1, std::llround(s.height / dpr));
        const QSize size(static_cast<int>(w), static_cast<int>(h));
        // A fixed-size window is held at the new size, because a plain resize cannot change a
        // fixed size.
        if (!impl_->spec.resizable) hold_size(v, size);
        else v->resize(size);
        return {};
    }));
}
base::Result<void> Window::show_blocking() const { return void_op(impl_, [](HostView* v) { v->show(); }); }
base::Result<void> Window::hide_blocking() const { return void_op(impl_, [](HostView* v) { v->hide(); }); }
base::Result<bool> Window::is_visible_blocking() const {
    return with_view<bool>(impl_, [](HostView* v) -> base::Result<bool> { return v->isVisible(); });
}
base::Result<void> Window::set_focus_blocking() const {
    return void_op(impl_, [](HostView* v) {
        // Raise, activate and focus, in that order, bring the window forward and give it keyboard
        // input.
        v->raise();
        v->activateWindow();
        v->setFocus();
    });
}
base::Result<void> Window::set_always_on_top_blocking(bool on) const {
    return void_op(impl_, [on](HostView* v) {
        // On the native window: QWidget::setWindowFlags would hide a shown window.
        if (QWindow* h = v->windowHandle()) h->setFlag(Qt::WindowStaysOnTopHint, on);
        // Only turning the flag on raises the window; turning it off leaves the stacking as it is.
        if (on) v->raise();
    });
}
base::Result<void> Window::start_dragging_blocking() const {
    auto r = with_view<bool>(impl_, [](HostView* v) -> base::Result<bool> {
        QWindow* h = v->windowHandle();
        // A missing native window and a refusal give the same error.
        if (!h || !h->startSystemMove()) return base::err("the window manager refused to move the window");
        return true;
    });
    if (!r) return base::err(r.error());
    return {};
}
// close goes through HostView::closeEvent, so an accepted close also unregisters the window.
base::Result<void> Window::close_blocking() const { return void_op(impl_, [](HostView* v) { v->close(); }); }

// ---------- monitors ----------

void set_monitor_source(std::function<std::vector<Monitor>(const std::vector<Monitor>&)> source) {
    // Replaces any earlier source; an empty function turns the rewriting off.
    g_monitor_source = std::move(source);
}

std::vector<Monitor> App::monitors_blocking() const {
    std::vector<Monitor> out;
    // The result of on_loop_blocking is not checked. If the loop is not running, out stays empty
    // before the source is applied.
    impl_->on_loop_blocking([&] {
        for (QScreen* s : QGuiApplication::screens()) out.push_back(monitor_of(s));
    });
    // The source receives the real screens, and its return value replaces them.
    if (g_monitor_source) return g_monitor_source(out);
    return out;
}

}  // namespace shell
