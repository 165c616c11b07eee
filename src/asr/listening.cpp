#include "asr/listening.h"

#include <system_error>
#include <thread>

#include "asr/asr_texts.h"
#include "asr/sherpa_recognizer.h"

namespace mewlark::asr {

WorkerIo real_worker_io(Emit emit) {
    WorkerIo io;
    io.make_recognizer = sherpa_recognizer_factory();
    io.make_host = [] { return platform::audio::make_default_host(); };
    io.emit = std::move(emit);
    io.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
    return io;
}

shell::Result<std::string> start_listening(Listener& listener, std::shared_ptr<std::atomic<bool>> ptt_down,
                                           const DataDir& data_dir, const fs::path& dev_dir, WorkerIo io) {
    std::lock_guard<std::mutex> g(listener.lock);
    if (listener.value && listener.value->load()) return std::string(kAnswerAlready);
    listener.value.reset();  // a worker that has ended
    auto files = listen_model_files(data_dir, dev_dir);
    if (!files) return shell::err(files.error());
    auto running = std::make_shared<std::atomic<bool>>(true);
    try {
        std::thread(speech_worker, std::move(files.value()), running, std::move(ptt_down), std::move(io)).detach();
    } catch (const std::system_error& e) {
        return shell::err(std::string("cannot start the speech worker: ") + e.what());
    }
    listener.value = std::move(running);
    return std::string(kStateListening);
}

void stop_listening(Listener& listener) {
    std::lock_guard<std::mutex> g(listener.lock);
    if (auto flag = std::move(listener.value)) flag->store(false);
    listener.value.reset();
}

}  // namespace mewlark::asr
