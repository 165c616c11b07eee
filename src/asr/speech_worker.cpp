#include "asr/speech_worker.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "asr/asr_texts.h"
#include "base/utf8.h"
#include "common/log.h"
#include "shell/json.h"

namespace mewlark::asr {

namespace {

void emit_state(const WorkerIo& io, const std::string& state) {
    io.emit("asr-state", shell::json_text(shell::Json(state)));
}

}  // namespace

void downmix_append(const float* interleaved, std::size_t count, uint16_t channels, std::vector<float>& out) {
    if (channels == 0) return;
    for (std::size_t start = 0; start < count; start += channels) {
        float sum = 0.0f;
        const std::size_t end = std::min(count, start + channels);
        for (std::size_t k = start; k < end; ++k) sum += interleaved[k];
        out.push_back(sum / static_cast<float>(channels));
    }
}

std::vector<float> to_16k(const std::vector<float>& samples, float rate) {
    if (std::abs(rate - 16000.0f) < 1.0f) return samples;
    const float ratio = rate / 16000.0f;
    const auto out_len = static_cast<std::size_t>(static_cast<float>(samples.size()) / ratio);
    std::vector<float> out(out_len);
    for (std::size_t i = 0; i < out_len; ++i) {
        const float pos = static_cast<float>(i) * ratio;
        const auto idx = static_cast<std::size_t>(pos);
        const float a = idx < samples.size() ? samples[idx] : 0.0f;
        const float b = idx + 1 < samples.size() ? samples[idx + 1] : a;
        out[i] = a + (b - a) * (pos - static_cast<float>(idx));
    }
    return out;
}

void speech_worker(ListenFiles files, std::shared_ptr<std::atomic<bool>> running,
                   std::shared_ptr<std::atomic<bool>> ptt_down, WorkerIo io) {
    emit_state(io, kStateListening);

    std::unique_ptr<Recognizer> recognizer;
    std::unique_ptr<platform::audio::Host> host;
    std::unique_ptr<platform::audio::InputDevice> device;
    std::unique_ptr<platform::audio::InputStream> stream;

    auto fail = [&](const std::string& text) {
        stream.reset();
        device.reset();
        recognizer.reset();
        running->store(false);
        emit_state(io, kStateErrorPrefix + text);
        emit_state(io, kStateStopped);
    };
    auto end = [&] {
        stream.reset();
        device.reset();
        host.reset();
        recognizer.reset();
        running->store(false);
        emit_state(io, kStateStopped);
    };

    // Stopped before its turn came (it waits for the previous listening): no model is loaded.
    if (!running->load()) return end();

    auto made = io.make_recognizer(files);
    if (!made) return fail(kRecognizerInitFailed + made.error());
    recognizer = std::move(made.value());

    host = io.make_host();
    device = host ? host->default_input_device() : nullptr;
    if (!device) return fail(kNoMicrophone);
    auto config = device->default_config();
    if (!config) return fail(kReadConfigFailed + config.error());
    const float rate = config->sample_rate;
    const uint16_t channels = config->channels;

    auto opened = device->open(*config);
    if (!opened) return fail(kOpenMicrophoneFailed + opened.error());
    stream = std::move(opened.value());
    if (auto started = stream->start(); !started) return fail(kStartCaptureFailed + started.error());
    char rate_text[32];
    std::snprintf(rate_text, sizeof rate_text, "%.0f", static_cast<double>(rate));
    out_line(std::string(kListeningLineHead) + rate_text + kListeningLineChannels + std::to_string(channels));

    std::vector<float> utterance;
    auto process = [&] {
        if (static_cast<float>(utterance.size()) / rate * 1000.0f > 300.0f) {
            const std::string text(base::trim_space(recognizer->recognize(to_16k(utterance, rate))));
            if (!text.empty()) {
                out_line(kAsrLinePrefix + text);
                io.emit("asr-text", shell::json_text(shell::Json(text)));
            }
        }
        utterance.clear();
    };

    // Frames are numbered from the start of the capture: those taken so far, the first one the
    // utterance being collected may hold, and the last one captured while the key was seen held.
    const auto cycle_frames = static_cast<uint64_t>(rate * static_cast<float>(kWorkerCycle.count()) / 1000.0f);
    uint64_t taken = 0, keep_from = 0, held_until = 0;
    std::vector<float> captured;
    // Takes everything handed over; with `keep`, the frames from keep_from on join the utterance,
    // down-mixed here, off the capture thread, which only hands the samples over.
    auto take = [&](bool keep) {
        captured.clear();
        stream->take(captured);
        for (const auto& e : stream->take_errors()) err_line(kStreamErrorLine + e);
        const uint64_t first = taken;
        if (channels == 0) return;
        taken += captured.size() / channels;
        if (!keep || taken <= keep_from) return;
        const std::size_t skip = keep_from > first ? static_cast<std::size_t>(keep_from - first) * channels : 0;
        downmix_append(captured.data() + skip, captured.size() - skip, channels, utterance);
    };

    bool held_before = false;
    while (running->load()) {
        if (!held_before) {
            // Key up: no cycle; the key poller and stop_listening wake the worker.
            io.wait_key(*ptt_down, *running);
            const bool held = ptt_down->load();
            if (held) {
                // The press: the utterance starts one cycle back, where the first held cycle's
                // look would have started it.
                held_until = stream->frames_now();
                keep_from = held_until > cycle_frames ? held_until - cycle_frames : 0;
            }
            take(held);
            held_before = held;
            continue;
        }
        io.sleep(kWorkerCycle);
        const bool held = ptt_down->load();
        const uint64_t now = stream->frames_now();
        if (held) {
            held_until = now;
            take(true);
            if (static_cast<float>(utterance.size()) / rate > 20.0f) process();
        } else {
            // The release. Large capture buffers still hold the end of what was said: wait for it,
            // then cut what was captured after the key was last seen held.
            take(true);
            for (auto waited = kWorkerCycle; taken < held_until && waited <= kTailLimit && running->load();
                 waited += kWorkerCycle) {
                io.sleep(kWorkerCycle);
                take(true);
            }
            if (taken > held_until)
                utterance.resize(utterance.size() - std::min<std::size_t>(utterance.size(), taken - held_until));
            process();
        }
        held_before = held;
    }

    utterance = {};
    end();
}

}  // namespace mewlark::asr
