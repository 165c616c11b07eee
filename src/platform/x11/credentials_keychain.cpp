// The credential store over qtkeychain, which reaches the desktop's Secret Service via libsecret.
#include <QCoreApplication>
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

// qtkeychain answers through an event loop (libsecret's callbacks run on the GLib context of the
// thread that started the job). The jobs run on a thread of their own, so a caller on the program's
// event loop simply blocks until the answer: no nested loop that would deliver other commands
// in the meantime.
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
        try {
            return answer.get();
        } catch (const std::future_error&) {  // the job went away without finishing
            return shell::err("the credential store gave no answer");
        }
    }

    QThread thread_;
    std::once_flag started_;
    QObject* context_;
};

}  // namespace

std::unique_ptr<Store> make_store() { return std::make_unique<KeychainStore>(); }

}  // namespace platform::credentials
