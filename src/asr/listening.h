#pragma once
// Starting and stopping a listening under the `listener` lock.
#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "asr/speech_worker.h"
#include "common/app_state.h"

namespace mewlark::asr {

using Listener = Guarded<Listening>;

// The worker's outside world for real listenings: sherpa-onnx, PortAudio, a real 30 ms sleep, and
// waits with the key up that the key poller and stop_listening cut short.
WorkerIo real_worker_io(Emit emit);

// start_listen's answer: "listening", "already" or an error text.
using ListenAnswer = std::function<void(const base::Result<std::string>&)>;

// Answers "listening" when a worker was started, "already" while one runs, else the error text.
// The answer is given under the listener lock, which every worker report also passes, so the
// pages hear it before anything the new worker says; and once a newer listening has been started,
// the state reports of older workers are dropped. A new worker waits on its own thread until the
// previous one has ended, so one model and one microphone stream are in use at a time.
void start_listening(const std::shared_ptr<Listener>& listener, std::shared_ptr<std::atomic<bool>> ptt_down,
                     const DataDir& data_dir, const fs::path& dev_dir, WorkerIo io, const ListenAnswer& answer);

// Takes the running flag out and clears it; does not wait for the worker.
void stop_listening(Listener& listener);

// A real worker's wait with the key up: until the key poller sees the key go down, the listening
// is stopped, or kKeyUpLook has passed.
void wait_for_key(const std::atomic<bool>& ptt_down, const std::atomic<bool>& running);

}  // namespace mewlark::asr
