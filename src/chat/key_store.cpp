#include "chat/key_store.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

#include "chat/text.h"

namespace mewlark::chat {

namespace credentials = platform::credentials;
using Clock = std::chrono::steady_clock;
using Answer = base::Result<std::optional<std::string>>;

namespace {

struct Job {
    bool write = false;
    std::string value;  // the trimmed key of a write
    Clock::time_point created;
    bool started = false;
    bool done = false;
    Answer answer = std::optional<std::string>();
};

}  // namespace

struct KeyJobs::State {
    std::shared_ptr<credentials::Store> store;
    credentials::Entry entry;
    std::mutex lock;
    std::condition_variable changed;
    std::deque<std::shared_ptr<Job>> queue;  // the first one runs
};

namespace {

// Starts the first job unless it runs already; its answer starts the next.
void pump(const std::shared_ptr<KeyJobs::State>& s) {
    std::shared_ptr<Job> job;
    {
        std::lock_guard<std::mutex> g(s->lock);
        if (s->queue.empty() || s->queue.front()->started) return;
        job = s->queue.front();
        job->started = true;
    }
    auto finish = [s, job](Answer answer) {
        {
            std::lock_guard<std::mutex> g(s->lock);
            job->answer = std::move(answer);
            job->done = true;
            if (!s->queue.empty() && s->queue.front() == job) s->queue.pop_front();
        }
        s->changed.notify_all();
        pump(s);
    };
    if (job->write)
        s->store->write(s->entry, job->value, [finish](base::Result<void> r) {
            finish(r ? Answer(std::optional<std::string>()) : Answer(base::err(r.error())));
        });
    else
        s->store->read(s->entry, finish);
}

std::shared_ptr<Job> enqueue(const std::shared_ptr<KeyJobs::State>& s, bool write, const std::string& value) {
    std::shared_ptr<Job> job;
    {
        std::lock_guard<std::mutex> g(s->lock);
        const std::shared_ptr<Job> last = s->queue.empty() ? nullptr : s->queue.back();
        if (last && last->write == write && last->value == value) {
            job = last;
        } else {
            job = std::make_shared<Job>();
            job->write = write;
            job->value = value;
            job->created = Clock::now();
            s->queue.push_back(job);
        }
    }
    pump(s);
    return job;
}

Answer wait_for(KeyJobs::State& s, const std::shared_ptr<Job>& job, const KeyPatience& patience) {
    const auto give_up = job->created + patience.limit;
    const auto until = std::min(Clock::now() + patience.per_call, give_up);
    std::unique_lock<std::mutex> g(s.lock);
    if (s.changed.wait_until(g, until, [&] { return job->done; })) return job->answer;
    if (Clock::now() < give_up) return base::err(not_answered_yet());
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(patience.limit).count();
    return base::err(std::string(credentials::kNoAnswer) + " within " + std::to_string(seconds) + " s");
}

}  // namespace

std::string not_answered_yet() { return std::string(credentials::kNoAnswer) + " yet"; }

KeyJobs::KeyJobs(std::shared_ptr<credentials::Store> store, std::string service, KeyPatience patience)
    : state_(std::make_shared<State>()), patience_(patience) {
    state_->store = std::move(store);
    state_->entry = {std::move(service), kKeyUser};
}

base::Result<std::string> KeyJobs::load() {
    Answer secret = wait_for(*state_, enqueue(state_, false, ""), patience_);
    if (!secret) return base::err(secret.error());
    return secret->value_or(std::string());
}

base::Result<void> KeyJobs::save(const std::string& value) {
    const std::string trimmed(trim_space(value));
    if (trimmed.empty()) return {};
    Answer r = wait_for(*state_, enqueue(state_, true, trimmed), patience_);
    // A store that echoes what it was given must not carry the key into an error text.
    if (!r) return base::err(mask_secret(r.error(), trimmed));
    return {};
}

}  // namespace mewlark::chat
