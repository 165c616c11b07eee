/*
 * Starts and stops the detached speech-worker threads behind the voice commands. start_listening
 * does all its work under the listener lock: it refuses a second start while the current running
 * flag is set, resolves the model files, and gives the new worker a number and an emit that drops
 * stale state reports. It then starts a thread that first waits on the previous worker's ended
 * future. stop_listening clears the running flag and rings the push-to-talk bell, which wakes a
 * worker waiting in wait_for_key so it can see the stop. The Listening value behind the listener
 * holds the running flag, the number and the ended future.
 */
#include "asr/listening.h"

#include <future>
#include <system_error>
#include <thread>

#include "asr/asr_texts.h"
#include "asr/ptt_bell.h"
#include "asr/sherpa_recognizer.h"

namespace mewlark::asr {

WorkerIo real_worker_io(Emit emit) {
    WorkerIo io;
    io.make_recognizer = sherpa_recognizer_factory();
    io.make_host = [] { return platform::audio::make_default_host(); };
    io.emit = std::move(emit);
    // This sleep blocks the worker thread itself.
    io.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
    io.wait_key = wait_for_key;
    return io;
}

void start_listening(const std::shared_ptr<Listener>& listener, std::shared_ptr<std::atomic<bool>> ptt_down,
                     const DataDir& data_dir, const fs::path& dev_dir, WorkerIo io, const ListenAnswer& answer) {
    std::lock_guard<std::mutex> g(listener->lock);
    Listening& latest = listener->value;
    // Only a flag that is still set counts as running; a flag that has been set to false falls
    // through to a new start.
    if (latest.running && latest.running->load()) return answer(std::string(kAnswerAlready));
    latest.running.reset();  // a worker that has ended
    auto files = listen_model_files(data_dir, dev_dir);
    if (!files) return answer(base::err(files.error()));

    auto running = std::make_shared<std::atomic<bool>>(true);
    // If the thread cannot be started, latest keeps its old number, so the next start takes this
    // same number again.
    const uint64_t number = latest.number + 1;
    // A late "stopped" of a replaced worker would turn the page's switch off while the new one runs.
    io.emit = [listener, number, emit = std::move(io.emit)](const std::string& event, const std::string& payload) {
        std::lock_guard<std::mutex> g(listener->lock);
        // Events other than asr-state pass through from any worker. Taking the lock here also
        // orders every report after a start_listening call that holds the lock.
        if (event == "asr-state" && listener->value.number != number) return;
        emit(event, payload);
    };
    std::promise<void> ended;
    // Shared so that the next start can copy it into its own thread and wait on it there.
    std::shared_future<void> ends = ended.get_future().share();
    try {
        std::thread([before = latest.ended, ended = std::move(ended), files = std::move(files.value()), running,
                     ptt_down = std::move(ptt_down), io = std::move(io)]() mutable {
            // The first listening has no earlier future to wait on. Otherwise only this new thread
            // blocks here; the caller does not.
            if (before.valid()) before.wait();
            speech_worker(std::move(files), std::move(running), std::move(ptt_down), std::move(io));
            // Set only after speech_worker returns, so the next worker starts using the model and
            // microphone only once this one has finished.
            ended.set_value();
        }).detach();
    } catch (const std::system_error& e) {
        // When no thread can be made, latest keeps its old number and ended future, and its
        // running flag was already cleared above.
        return answer(base::err(std::string("cannot start the speech worker: ") + e.what()));
    }
    // Stored only once the thread exists, so a later start waits on this worker's ended future.
    latest = Listening{std::move(running), number, std::move(ends)};
    answer(std::string(kStateListening));
}

void stop_listening(Listener& listener) {
    std::lock_guard<std::mutex> g(listener.lock);
    if (auto flag = std::move(listener.value.running)) flag->store(false);
    listener.value.running.reset();
    // Wakes a worker in wait_for_key so it rechecks the flag instead of waiting out kKeyUpLook.
    ptt_bell().ring();
}

void wait_for_key(const std::atomic<bool>& ptt_down, const std::atomic<bool>& running) {
    ptt_bell().wait_for(kKeyUpLook, [&] { return ptt_down.load() || !running.load(); });
}

}  // namespace mewlark::asr
