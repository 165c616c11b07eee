#include "chat/key_store.h"

#include <algorithm>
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
    Clock::time_point created;  // its callers' limit counts from here
    bool started = false;
    bool rewrite_asked = false;  // a read: the unsure key was written once before it
    bool done = false;
    Answer answer = std::optional<std::string>();
};

}  // namespace

struct KeyJobs::State {
    std::shared_ptr<credentials::Store> store;
    credentials::Entry entry;
    KeyPatience patience;
    std::mutex lock;
    std::condition_variable changed;
    std::deque<std::shared_ptr<Job>> queue;  // the first one runs
    // The write the keyring has and has not answered, past its limit too: until it answers it may
    // still land, so nothing else is sent meanwhile, or an older key could land after a newer one.
    std::shared_ptr<Job> writing;
    // A key whose write the bus gave up on: the keyring may never have seen it, so it is written
    // again before the next read, unless a later write is answered first.
    std::optional<std::string> unsure;
    // The newest save by the order the page asked in, and the write that serves it. A save asked
    // before it that reaches the queue after it (the calls run on a pool) only waits for that write.
    uint64_t newest_asked = 0;
    std::shared_ptr<Job> newest_write;

    bool past_limit(const Job& job, Clock::time_point now) const { return now >= job.created + patience.limit; }
};

namespace {

void pump(const std::shared_ptr<KeyJobs::State>& s);

void start(const std::shared_ptr<KeyJobs::State>& s, const std::shared_ptr<Job>& job) {
    auto finish = [s, job](Answer answer) {
        {
            std::lock_guard<std::mutex> g(s->lock);
            if (job->write) {
                s->writing.reset();
                if (!answer && answer.error().starts_with(credentials::kNoAnswer)) s->unsure = job->value;
                else s->unsure.reset();
            }
            job->answer = std::move(answer);
            job->done = true;
            if (!s->queue.empty() && s->queue.front() == job) s->queue.pop_front();
        }
        s->changed.notify_all();
        pump(s);
    };
    if (job->write)
        s->store->write(s->entry, job->value, [finish, key = job->value](base::Result<void> r) {
            // Callers of older saves wait for this write too: no error carries its key to them.
            finish(r ? Answer(std::optional<std::string>()) : Answer(base::err(mask_secret(r.error(), key))));
        });
    else
        s->store->read(s->entry, finish);
}

// Starts the first job unless it runs already; its answer starts the next. A job past its limit
// no longer keeps its place: one the keyring has is left to answer whenever it does, a read nobody
// waits for any more is not sent at all, and a write still is, so the key lands should the keyring
// answer later. Nothing is sent while the keyring has a write it has not answered.
void pump(const std::shared_ptr<KeyJobs::State>& s) {
    for (;;) {
        std::shared_ptr<Job> job;
        {
            std::lock_guard<std::mutex> g(s->lock);
            const auto now = s->patience.now();
            while (!s->queue.empty() && s->past_limit(*s->queue.front(), now) &&
                   (s->queue.front()->started || !s->queue.front()->write))
                s->queue.pop_front();
            if (s->queue.empty() || s->queue.front()->started || s->writing) return;
            if (!s->queue.front()->write && s->unsure && !s->queue.front()->rewrite_asked) {
                // Asked of the keyring first, so the read finds the newest key: the write that waits,
                // which holds it, or else the unsure key again. Once per read, so a keyring still
                // silent is not asked over and over.
                s->queue.front()->rewrite_asked = true;
                auto waiting = std::find_if(s->queue.begin(), s->queue.end(),
                                            [](const auto& j) { return j->write && !j->started; });
                std::shared_ptr<Job> again;
                if (waiting != s->queue.end()) {
                    again = *waiting;
                    s->queue.erase(waiting);
                } else {
                    again = std::make_shared<Job>();
                    again->write = true;
                    again->value = *s->unsure;
                    again->created = now;
                }
                s->queue.push_front(again);
            }
            job = s->queue.front();
            job->started = true;
            if (job->write) s->writing = job;
        }
        start(s, job);
    }
}

// A read joins the newest read queued when that is within its limit (a retry); a read may join one
// queued before a write: that write has not been answered either, so the read may come first.
std::shared_ptr<Job> enqueue_read(const std::shared_ptr<KeyJobs::State>& s) {
    std::shared_ptr<Job> job;
    {
        std::lock_guard<std::mutex> g(s->lock);
        const auto now = s->patience.now();
        for (auto it = s->queue.rbegin(); it != s->queue.rend(); ++it) {
            if ((*it)->write) continue;
            if (!s->past_limit(**it, now)) job = *it;
            break;
        }
        if (!job) {
            job = std::make_shared<Job>();
            job->created = now;
            s->queue.push_back(job);
        }
    }
    pump(s);
    return job;
}

// Only the newest save is ever written, and last. A save asked after every other one takes the
// write that waits, in place of the key it held, or joins the write the keyring has when that
// holds the same key and is within its limit (a retry), or else queues its own write. A save
// asked before the newest one writes nothing: it waits for the newest one's write.
std::shared_ptr<Job> enqueue_write(const std::shared_ptr<KeyJobs::State>& s, const std::string& value,
                                   uint64_t asked) {
    std::shared_ptr<Job> job;
    {
        std::lock_guard<std::mutex> g(s->lock);
        const auto now = s->patience.now();
        if (asked < s->newest_asked && s->newest_write) {
            job = s->newest_write;
        } else {
            s->newest_asked = asked;
            for (auto it = s->queue.rbegin(); it != s->queue.rend() && !job; ++it) {
                if (!(*it)->write) continue;
                if (!(*it)->started) {
                    if ((*it)->value != value) {
                        (*it)->value = value;
                        (*it)->created = now;
                    }
                    job = *it;
                } else if ((*it)->value == value && !s->past_limit(**it, now)) {
                    job = *it;
                } else {
                    break;
                }
            }
            if (!job) {
                job = std::make_shared<Job>();
                job->write = true;
                job->value = value;
                job->created = now;
                s->queue.push_back(job);
            }
            s->newest_write = job;
        }
    }
    pump(s);
    return job;
}

Answer wait_for(const std::shared_ptr<KeyJobs::State>& s, const std::shared_ptr<Job>& job) {
    const KeyPatience& patience = s->patience;
    Clock::time_point give_up;
    {
        std::unique_lock<std::mutex> g(s->lock);
        give_up = job->created + patience.limit;
        const auto left = std::max<Clock::duration>(give_up - patience.now(), Clock::duration::zero());
        if (s->changed.wait_for(g, std::min<Clock::duration>(patience.per_call, left), [&] { return job->done; }))
            return job->answer;
        if (patience.now() < give_up) return base::err(not_answered_yet());
    }
    pump(s);  // the jobs behind this one go on without it
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(patience.limit).count();
    return base::err(std::string(credentials::kNoAnswer) + " within " + std::to_string(seconds) + " s");
}

}  // namespace

std::string not_answered_yet() { return std::string(credentials::kNoAnswer) + " yet"; }

KeyJobs::KeyJobs(std::shared_ptr<credentials::Store> store, std::string service, KeyPatience patience)
    : state_(std::make_shared<State>()) {
    state_->store = std::move(store);
    state_->entry = {std::move(service), kKeyUser};
    state_->patience = std::move(patience);
}

base::Result<std::string> KeyJobs::load() {
    Answer secret = wait_for(state_, enqueue_read(state_));
    if (!secret) return base::err(secret.error());
    return secret->value_or(std::string());
}

base::Result<void> KeyJobs::save(const std::string& value, uint64_t asked) {
    const std::string trimmed(trim_space(value));
    if (trimmed.empty()) return {};
    Answer r = wait_for(state_, enqueue_write(state_, trimmed, asked));
    // A store that echoes what it was given must not carry the key into an error text.
    if (!r) return base::err(mask_secret(r.error(), trimmed));
    return {};
}

}  // namespace mewlark::chat
