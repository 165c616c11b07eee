#pragma once
// Starting and stopping a listening under the `listener` lock.
#include <atomic>
#include <memory>
#include <string>

#include "asr/speech_worker.h"
#include "main/app_state.h"

namespace mewlark::asr {

using Listener = Guarded<std::shared_ptr<std::atomic<bool>>>;

// The worker's outside world for real listenings: sherpa-onnx, PortAudio, a real 30 ms sleep.
WorkerIo real_worker_io(Emit emit);

// "listening" when a worker was started, "already" while one runs, else the error text.
shell::Result<std::string> start_listening(Listener& listener, std::shared_ptr<std::atomic<bool>> ptt_down,
                                           const DataDir& data_dir, const fs::path& dev_dir, WorkerIo io);

// Takes the running flag out and clears it; does not wait for the worker.
void stop_listening(Listener& listener);

}  // namespace mewlark::asr
