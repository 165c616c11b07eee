// Start, event loop and teardown of the application, and the application handle.
#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QSocketNotifier>
#include <QSystemTrayIcon>
#include <QThread>
#include <QTimer>
#include <QWebEngineProfile>
#include <iostream>

#include "platform/desktop.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "shell/bridge.h"
#include "shell/internal.h"
#include "shell/scheme.h"
#include "shell/window.h"

// Q_INIT_RESOURCE declares its function in the enclosing namespace, so it lives out here.
static void init_shell_resources() { Q_INIT_RESOURCE(shell); }

namespace shell {

void fatal(const std::string& text, std::source_location where) {
    try {
        throw FatalError(text, where);
    } catch (...) {
        std::terminate();
    }
}

// ---------- application core ----------

AppImpl::AppImpl(AppContext c, std::unordered_map<std::type_index, void*> s)
    : ctx(std::move(c)), states(std::move(s)) {
    // Task bodies may block (network, waits); a generous cap keeps them from starving each other.
    pool.setMaxThreadCount(64);
    pool.setExpiryTimeout(30000);
}

AppImpl::~AppImpl() = default;

bool AppImpl::on_loop() const { return loop_thread && QThread::currentThread() == loop_thread; }

base::Result<void> AppImpl::on_loop_blocking(const std::function<void()>& fn) {
    if (on_loop()) {
        fn();
        return {};
    }
    if (!loop_running || quitting) return base::err("the event loop is not running");
    if (!QMetaObject::invokeMethod(this, fn, Qt::BlockingQueuedConnection))
        return base::err("the event loop is not running");
    return {};
}

void AppImpl::post(std::function<void()> fn) {
    if (quitting) return;
    QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection);
}

std::shared_ptr<WindowImpl> AppImpl::find_window(const std::string& label) {
    std::lock_guard<std::mutex> g(windows_lock);
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second;
}

void AppImpl::send_to(WindowImpl* w, const QString& name, const QString& payload) {
    if (w->bridge && w->bridge->listens(name)) emit w->bridge->hostEvent(name, payload);
}

void AppImpl::broadcast(const QString& name, const QString& payload) {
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
    if (empty) handle().exit(exit_code.load());
}

void AppImpl::log_error(const std::string& text) const {
    platform::console_write(platform::Stream::Err,
                                     "[" + ctx.product.package_name + "] " + text + "\n");
}

// ---------- App ----------

const AppContext& App::context() const { return impl_->ctx; }

std::optional<Window> App::window(const std::string& label) const {
    auto w = impl_->find_window(label);
    if (!w) return std::nullopt;
    return Window(w);
}

base::Result<Window> App::create_window_blocking(const WindowSpec& spec) const {
    std::optional<base::Result<std::shared_ptr<WindowImpl>>> out;
    AppImpl* a = impl_;
    auto r = a->on_loop_blocking([&] { out.emplace(create_window_on_loop(a, spec)); });
    if (!r) return base::err(r.error());
    if (!*out) return base::err(out->error());
    return Window(out->value());
}

base::Result<void> App::emit_to_all_pages(const std::string& event, std::string payload_json) const {
    if (impl_->test_emit) {
        impl_->test_emit(event, payload_json);
        return {};
    }
    if (!impl_->loop_running || impl_->quitting) return base::err("the event loop is not running");
    AppImpl* a = impl_;
    QString n = QString::fromStdString(event), p = QString::fromStdString(payload_json);
    // Posted events from one thread are delivered in order, which keeps each thread's order.
    if (!QMetaObject::invokeMethod(a, [a, n, p] { a->broadcast(n, p); }, Qt::QueuedConnection))
        return base::err("the event loop is not running");
    return {};
}

void* App::state_ptr(std::type_index t) const {
    auto it = impl_->states.find(t);
    if (it == impl_->states.end()) fatal(std::string("state not managed: ") + t.name());
    return it->second;
}

void App::spawn_task(std::function<void()> task) const {
    impl_->pool.start([task = std::move(task)]() mutable { task(); });
}

void App::exit_then(std::function<void()> last) const {
    if (impl_->loop_running && !impl_->quitting) {
        impl_->last = std::move(last);
        return exit(0);
    }
    if (!impl_->loop_running) {
        std::cout.flush();
        last();
        platform::exit_now(0);
    }
}

void App::exit(int code) const {
    impl_->exit_code = code;
    if (impl_->loop_running && !impl_->quitting) {
        impl_->quitting = true;
        QMetaObject::invokeMethod(qApp, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
        return;
    }
    if (!impl_->loop_running) {
        std::cout.flush();
        platform::exit_now(code);
    }
}

std::filesystem::path App::app_data_dir() const {
    return platform::app_data_dir(impl_->ctx.product.identifier);
}

std::filesystem::path App::temp_dir() { return platform::temp_dir(); }

bool App::on_event_loop() const { return impl_->on_loop(); }

// ---------- Builder ----------

Builder::Builder() = default;
Builder::~Builder() = default;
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
Builder& Builder::set_failure_hook(FailureHook h) {
    failure_ = std::move(h);
    return *this;
}

namespace {

[[noreturn]] void build_failed(const FailureHook& hook, const std::string& text) {
    if (hook) hook(base::Error{text});
    fatal(text);
}

// What the toolkit says while its platform starts; a fatal message there means no platform
// could start, and the process ends through the failure hook with what went wrong.
struct PlatformStart {
    static inline FailureHook* hook = nullptr;
    static inline QtMessageHandler previous = nullptr;
    static inline std::vector<std::string> said;

    static void on_message(QtMsgType type, const QMessageLogContext& ctx, const QString& msg) {
        const std::string_view category = ctx.category ? ctx.category : "";
        if (type != QtFatalMsg) {
            // The plugin loader's own line only repeats that the platform failed.
            if (category.starts_with("qt.qpa.") && category != "qt.qpa.plugin")
                said.push_back(msg.trimmed().toStdString());
            if (previous) previous(type, ctx, msg);
            return;
        }
        const QByteArray name = qgetenv("QT_QPA_PLATFORM");
        std::string why;
        for (const auto& line : said) why += (why.empty() ? "" : "; ") + line;
        if (why.empty()) why = msg.section(QLatin1Char('\n'), 0, 0).toStdString();
        const std::string platform = name.isEmpty() ? std::string("default") : name.toStdString();
        const std::string text = "the Qt platform \"" + platform + "\" could not start: " + why;
        if (hook && *hook) build_failed(*hook, text);
        if (previous) previous(type, ctx, msg);
    }
};

// Qt reports a broken display connection with a warning on its event loop and then calls exit(),
// which would run the clean-up of everything loaded since start-up (the speech runtime, GL
// drivers, statics first used later) while the web engine's threads still use it. The process
// ends right after that warning instead, and on the next turn of the loop when the X library shut
// the connection itself, which Qt never reports.
struct DisplayLoss {
    static inline QtMessageHandler previous = nullptr;
    static inline QThread* loop = nullptr;

    static void on_message(QtMsgType type, const QMessageLogContext& ctx, const QString& msg) {
        if (previous) previous(type, ctx, msg);
        if (type == QtWarningMsg && QThread::currentThread() == loop)
            platform::end_now_if_display_gone();
    }
    static void watch() {
        loop = QThread::currentThread();
        previous = qInstallMessageHandler(on_message);
        if (auto* dispatcher = QAbstractEventDispatcher::instance())
            QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock,
                             [] { platform::end_now_if_display_shut(); });
    }
};

}  // namespace

base::Error Builder::run(AppContext ctx, int argc, char** argv) {
    if (!ctx.assets) return base::err("no page table");
    for (const auto& spec : ctx.windows)
        if (!ctx.assets->find("/" + spec.page)) return base::err("page not found: " + spec.page);

    init_shell_resources();
    register_page_scheme();
    // All windows share one renderer (same origin).
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    if (!flags.contains("--process-per-site")) flags += " --process-per-site";
    // Chromium's memory policy for small devices: a small budget for decoded images (otherwise
    // every picture ever drawn stays decoded, hundreds of MiB for a long-lived page) and a small
    // limit for discardable memory. What is drawn stays the same.
    if (!flags.contains("--enable-low-end-device-mode")) flags += " --enable-low-end-device-mode";
    // The audio process ends 5 s after its last stream closed (the page lets go of idle clips);
    // otherwise it stays for good once a sound has played.
    if (!flags.contains("--audio-service-quit-timeout-ms")) flags += " --audio-service-quit-timeout-ms=5000";
    // The pages draw small windows: one raster worker keeps up, and each frame then wakes one
    // thread instead of several. The pixels are the same.
    if (!flags.contains("--num-raster-threads")) flags += " --num-raster-threads=1";
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.trimmed());
    // For the web processes started from here: a block of 1 MiB or more (a decoded picture) goes
    // back to the system when freed. Otherwise glibc raises this threshold after the first such
    // free and keeps the later ones in its per-thread arenas for good.
    if (!qEnvironmentVariableIsSet("MALLOC_MMAP_THRESHOLD_")) qputenv("MALLOC_MMAP_THRESHOLD_", "1048576");
    platform::prepare_toolkit_environment();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);

    static int s_argc = argc;
    // On the heap: its destructor, which must run before the process ends, is what makes
    // Qt WebEngine write web storage to disk.
    PlatformStart::hook = &failure_;
    PlatformStart::previous = qInstallMessageHandler(PlatformStart::on_message);
    auto* qapp = new QApplication(s_argc, argv);
    qInstallMessageHandler(PlatformStart::previous);
    PlatformStart::said.clear();
    if (auto* x11 = qapp->nativeInterface<QNativeInterface::QX11Application>()) {
        platform::adopt_toolkit_display(x11->display());
        DisplayLoss::watch();
    }
    QApplication::setQuitOnLastWindowClosed(false);
    QCoreApplication::setApplicationName(QString::fromStdString(ctx.product.package_name));
    QCoreApplication::setApplicationVersion(QString::fromStdString(ctx.product.version));

    auto* app = new AppImpl(std::move(ctx), std::move(states_));  // never deleted
    app->handler = handler_;
    app->autostart = autostart_;
    app->loop_thread = QThread::currentThread();

    const auto data_dir = App(app).app_data_dir();
    std::error_code ec;
    std::filesystem::create_directories(data_dir, ec);
    app->profile = new QWebEngineProfile(QString::fromStdString(app->ctx.product.package_name), app);
    app->profile->setPersistentStoragePath(QString::fromStdString((data_dir / "webview").string()));
    app->profile->setCachePath(QString::fromStdString((data_dir / "webview-cache").string()));
    app->profile->setPersistentCookiesPolicy(QWebEngineProfile::ForcePersistentCookies);
    app->profile->installUrlSchemeHandler(kScheme, new AssetSchemeHandler(app->ctx.assets, app));
    app->profile->setUrlRequestInterceptor(new RequestGuard(app));

    // SIGINT/SIGTERM end the loop like the tray's quit, so web storage reaches the disk.
    if (int fd = platform::quit_signal_descriptor(); fd >= 0) {
        auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, app);
        QObject::connect(notifier, &QSocketNotifier::activated, app, [app, fd] {
            platform::read_quit_signal(fd);
            App(app).exit(0);
        });
    }

    QTimer::singleShot(0, app, [app, setup = setup_, failure = failure_] {
        app->loop_running = true;
        for (const auto& spec : app->ctx.windows) {
            if (!spec.create_at_start) continue;
            auto r = create_window_on_loop(app, spec);
            if (!r) build_failed(failure, "failed to create window `" + spec.label + "`: " + r.error());
        }
        if (setup) {
            auto r = setup(App(app));
            if (!r) build_failed(failure, "setup step failed: " + r.error());
        }
    });

    app->loop_running = true;
    const int code = QApplication::exec();
    app->loop_running = false;
    app->quitting = true;

    // Views and pages go before the profile, so the profile can write web storage out.
    std::vector<std::shared_ptr<WindowImpl>> all;
    {
        std::lock_guard<std::mutex> g(app->windows_lock);
        for (auto& [_, w] : app->windows) all.push_back(w);
        app->windows.clear();
    }
    for (auto& w : all) {
        w->alive = false;
        delete w->view.data();
    }
    delete app->tray;
    delete app->profile;
    app->profile = nullptr;
    QCoreApplication::processEvents();
    delete qapp;
    std::cout.flush();
    std::cerr.flush();
    if (app->last) app->last();
    // Running tasks are not waited for: the process ends here.
    platform::exit_now(app->exit_code.load() != 0 ? app->exit_code.load() : code);
}

}  // namespace shell

// ---------- no-loop handle for tests ----------

namespace shell::testing {
App make_app(std::unordered_map<std::type_index, void*> states,
             std::function<void(const std::string&, const std::string&)> on_emit, AppContext ctx) {
    auto* impl = new AppImpl(std::move(ctx), std::move(states));  // lives for the test process
    impl->test_emit = on_emit ? std::move(on_emit) : [](const std::string&, const std::string&) {};
    return App(impl);
}
}  // namespace shell::testing
