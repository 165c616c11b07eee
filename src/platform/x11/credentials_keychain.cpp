// The credential store over qtkeychain, which reaches the desktop's Secret Service via libsecret.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QObject>
#include <QString>
#include <QThread>
#include <future>
#include <memory>
#include <mutex>
#include <qt6keychain/keychain.h>

#include "platform/credentials.h"

namespace platform::credentials {
namespace {

// Whether a Secret Service can answer on the session bus: its name has an owner or the bus can
// start one.
bool secret_service_reachable() {
    const QString name = QStringLiteral("org.freedesktop.secrets");
    QDBusConnection bus = QDBusConnection::sessionBus();
    QDBusConnectionInterface* daemon = bus.isConnected() ? bus.interface() : nullptr;
    if (!daemon) return false;
    const QDBusReply<bool> owned = daemon->isServiceRegistered(name);
    if (owned.isValid() && owned.value()) return true;
    const QDBusReply<QStringList> startable = daemon->activatableServiceNames();
    return startable.isValid() && startable.value().contains(name);
}

// qtkeychain answers through an event loop (libsecret's callbacks run on the GLib context of the
// thread that started the job). The jobs run on a thread of their own, so a caller on the program's
// event loop simply blocks until the answer: no nested loop that would deliver other commands
// in the meantime.
class KeychainStore : public Store {
public:
    explicit KeychainStore(std::chrono::milliseconds answer_within)
        : answer_within_(answer_within), context_(new QObject) {
        thread_.setObjectName("keychain");
        context_->moveToThread(&thread_);
    }
    ~KeychainStore() override {
        thread_.quit();
        thread_.wait();
        delete context_;
    }

    shell::Result<std::optional<std::string>> read(const Entry& entry) override {
        using Answer = shell::Result<std::optional<std::string>>;
        return run<Answer>([entry](const std::shared_ptr<std::promise<Answer>>& done) {
            auto* job = new QKeychain::ReadPasswordJob(QString::fromStdString(entry.service));
            prepare(job, entry);
            QObject::connect(job, &QKeychain::Job::finished, job, [done, job](QKeychain::Job*) {
                if (job->error() == QKeychain::NoError)
                    done->set_value(std::optional<std::string>(job->textData().toStdString()));
                else if (job->error() == QKeychain::EntryNotFound)
                    done->set_value(std::optional<std::string>());
                else
                    done->set_value(failure(job));
            });
            job->start();
        });
    }

    shell::Result<void> write(const Entry& entry, const std::string& secret) override {
        using Answer = shell::Result<void>;
        return run<Answer>([entry, secret](const std::shared_ptr<std::promise<Answer>>& done) {
            auto* job = new QKeychain::WritePasswordJob(QString::fromStdString(entry.service));
            prepare(job, entry);
            job->setTextData(QString::fromStdString(secret));
            QObject::connect(job, &QKeychain::Job::finished, job, [done, job](QKeychain::Job*) {
                if (job->error() == QKeychain::NoError) done->set_value(Answer());
                else done->set_value(failure(job));
            });
            job->start();
        });
    }

private:
    static void prepare(QKeychain::Job* job, const Entry& entry) {
        job->setAutoDelete(true);
        job->setInsecureFallback(false);  // never a plain-text file in place of the store
        job->setKey(QString::fromStdString(entry.user));
    }

    static shell::Error failure(QKeychain::Job* job) {
        std::string text = job->errorString().simplified().toStdString();
        if (text.empty()) text = "credential store error " + std::to_string(int(job->error()));
        return shell::err(std::move(text));
    }

    template <class Answer, class Start>
    Answer run(Start start) {
        // Without an application object Qt runs no event loop on the jobs' thread: they would never
        // answer.
        if (!QCoreApplication::instance()) return shell::err("the credential store needs a running application");
        std::call_once(started_, [this] { thread_.start(); });
        auto done = std::make_shared<std::promise<Answer>>();
        auto answer = done->get_future();
        const bool queued =
            QMetaObject::invokeMethod(context_, [start, done] { start(done); }, Qt::QueuedConnection);
        if (!queued) return shell::err("the credential store's thread is not running");
        // The job may still finish later; its answer then goes to nobody.
        if (answer.wait_for(answer_within_) != std::future_status::ready)
            return shell::err("the keyring gave no answer within " +
                              std::to_string(answer_within_.count()) + " ms");
        Answer out = shell::err("the credential store gave no answer");
        try {
            out = answer.get();
        } catch (const std::future_error&) {  // the job went away without finishing
        }
        if (!out && !secret_service_reachable())
            return shell::err(std::string(kNoStore) + " (" + out.error() + ")");
        return out;
    }

    std::chrono::milliseconds answer_within_;
    QThread thread_;
    std::once_flag started_;
    QObject* context_;
};

}  // namespace

std::unique_ptr<Store> make_store(std::chrono::milliseconds answer_within) {
    return std::make_unique<KeychainStore>(answer_within);
}

}  // namespace platform::credentials
