// The credential store over qtkeychain, which reaches the desktop's Secret Service via libsecret.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QObject>
#include <QString>
#include <QThread>
#include <memory>
#include <mutex>
#include <qt6keychain/keychain.h>

#include "platform/credentials.h"

namespace platform::credentials {
namespace {

const QString kSecrets = QStringLiteral("org.freedesktop.secrets");

// Whether a Secret Service can answer on the session bus: its name has an owner or the bus can
// start one.
bool secret_service_reachable() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    QDBusConnectionInterface* daemon = bus.isConnected() ? bus.interface() : nullptr;
    if (!daemon) return false;
    const QDBusReply<bool> owned = daemon->isServiceRegistered(kSecrets);
    if (owned.isValid() && owned.value()) return true;
    const QDBusReply<QStringList> startable = daemon->activatableServiceNames();
    return startable.isValid() && startable.value().contains(kSecrets);
}

// Whether a failure is the bus giving up on a call that got no answer: GIO's own timeout (libsecret
// calls through GDBus) or the bus's no-reply error, by their texts.
bool no_reply_text(const QString& text) {
    for (const char* said : {"Timeout was reached", "org.freedesktop.DBus.Error.NoReply",
                             "org.freedesktop.DBus.Error.Timeout", "Did not receive a reply"})
        if (text.contains(QLatin1String(said))) return true;
    return false;
}

// Whether the name's owner answers a call of the Secret Service itself: a hung keyring makes every
// call fail only when the bus gives up on it, and that failure means "no answer", not "no key".
// A ping proves nothing here: the D-Bus libraries answer it on their own thread while the
// service's loop stands still.
bool secret_service_silent() {
    QDBusMessage get = QDBusMessage::createMethodCall(kSecrets, QStringLiteral("/org/freedesktop/secrets"),
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << QStringLiteral("org.freedesktop.Secret.Service") << QStringLiteral("Collections");
    const QDBusMessage reply = QDBusConnection::sessionBus().call(get, QDBus::Block, 3000);
    return reply.type() == QDBusMessage::ErrorMessage &&
           (reply.errorName() == QStringLiteral("org.freedesktop.DBus.Error.NoReply") ||
            reply.errorName() == QStringLiteral("org.freedesktop.DBus.Error.Timeout"));
}

// qtkeychain answers through an event loop (libsecret's callbacks run on the GLib context of the
// thread that started the job), so the jobs start and end on a thread of their own; the caller
// gets its answer through its callback and never waits here.
class KeychainStore : public Store {
public:
    KeychainStore() : context_(new QObject) {
        thread_.setObjectName("keychain");
        context_->moveToThread(&thread_);
    }
    ~KeychainStore() override {
        thread_.quit();
        thread_.wait();
        delete context_;
    }

    void read(const Entry& entry, ReadDone done) override {
        start([entry, done] {
            auto* job = new QKeychain::ReadPasswordJob(QString::fromStdString(entry.service));
            prepare(job, entry);
            QObject::connect(job, &QKeychain::Job::finished, job, [done, job](QKeychain::Job*) {
                if (job->error() == QKeychain::NoError)
                    done(std::optional<std::string>(job->textData().toStdString()));
                else if (job->error() == QKeychain::EntryNotFound)
                    done(std::optional<std::string>());
                else
                    done(failure(job));
            });
            job->start();
        }, [done](base::Error e) { done(std::move(e)); });
    }

    void write(const Entry& entry, const std::string& secret, WriteDone done) override {
        start([entry, secret, done] {
            auto* job = new QKeychain::WritePasswordJob(QString::fromStdString(entry.service));
            prepare(job, entry);
            job->setTextData(QString::fromStdString(secret));
            QObject::connect(job, &QKeychain::Job::finished, job, [done, job](QKeychain::Job*) {
                if (job->error() == QKeychain::NoError) done({});
                else done(failure(job));
            });
            job->start();
        }, [done](base::Error e) { done(std::move(e)); });
    }

private:
    static void prepare(QKeychain::Job* job, const Entry& entry) {
        job->setAutoDelete(true);
        job->setInsecureFallback(false);  // never a plain-text file in place of the store
        job->setKey(QString::fromStdString(entry.user));
    }

    // Runs on the keychain thread, once the job has ended.
    static base::Error failure(QKeychain::Job* job) {
        std::string text = job->errorString().simplified().toStdString();
        if (text.empty()) text = "credential store error " + std::to_string(int(job->error()));
        if (!secret_service_reachable()) return base::err(std::string(kNoStore) + " (" + text + ")");
        if (no_reply_text(job->errorString()) || secret_service_silent())
            return base::err(std::string(kNoAnswer) + " (" + text + ")");
        return base::err(std::move(text));
    }

    template <class Start, class Fail>
    void start(Start begin, Fail fail) {
        // Without an application object Qt runs no event loop on the jobs' thread: they would never
        // answer.
        if (!QCoreApplication::instance()) return fail(base::err("the credential store needs a running application"));
        std::call_once(started_, [this] { thread_.start(); });
        if (!QMetaObject::invokeMethod(context_, std::move(begin), Qt::QueuedConnection))
            fail(base::err("the credential store's thread is not running"));
    }

    QThread thread_;
    std::once_flag started_;
    QObject* context_;
};

}  // namespace

std::unique_ptr<Store> make_store() {
    return std::make_unique<KeychainStore>();
}

}  // namespace platform::credentials
