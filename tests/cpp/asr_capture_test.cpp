// Real capture: a private PulseAudio with a null sink gives the machine a microphone (the sink's
// monitor); a tone played into the sink must reach the speech worker as samples through PortAudio,
// and the audio layer's real-time thread must not allocate on the way.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <thread>

#include "asr/listening.h"
#include "asr/ptt_bell.h"
#include "asr/speech_worker.h"
#include "platform/linux/audio_capture_portaudio.h"
#include "scoped_env.h"

extern char** environ;

// Allocations of threads the test did not mark as its own, counted while watching: the only other
// threads here are the audio libraries', which are C and never call operator new themselves.
namespace {
std::atomic<bool> g_watching{false};
std::atomic<long> g_foreign_allocations{0};
thread_local bool t_ours = false;
}  // namespace

void* operator new(std::size_t n) {
    if (g_watching.load(std::memory_order_relaxed) && !t_ours)
        g_foreign_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace mewlark::asr {
namespace {

namespace fs = std::filesystem;

bool on_path(const std::string& tool) {
    return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// Starts argv with the current environment; the child's id, or -1.
pid_t spawn(const std::vector<std::string>& args, const fs::path& log) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

void end(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 100; ++i) {
        if (waitpid(pid, &status, WNOHANG) == pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
}

// 16-bit mono WAV of a 440 Hz sine at half scale.
void write_tone(const fs::path& p, int seconds) {
    const uint32_t rate = 44100, n = rate * static_cast<uint32_t>(seconds), bytes = n * 2;
    std::ofstream f(p, std::ios::binary);
    auto u32 = [&](uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
    f.write("RIFF", 4), u32(36 + bytes), f.write("WAVEfmt ", 8), u32(16), u16(1), u16(1), u32(rate),
        u32(rate * 2), u16(2), u16(16), f.write("data", 4), u32(bytes);
    for (uint32_t i = 0; i < n; ++i)
        u16(static_cast<uint16_t>(static_cast<int16_t>(16384.0 * std::sin(2.0 * M_PI * 440.0 * i / rate))));
}


struct Heard {
    std::mutex lock;
    std::condition_variable cv;
    int cycles = 0;
    int waits = 0;        // key-up waits entered
    float loudest = 0.0f;  // of everything recognized so far
    std::size_t samples = 0;
    std::size_t last = 0;  // samples of the last recognition
    int release_in = -1;            // cycles until the sleep itself releases the key
    // The device's frame counts the worker read, from the last press on (see Counted).
    std::vector<uint64_t> frames_read;
    float rate = 0.0f;
};

// The real device, with every frame count the worker reads kept: the utterance is measured in
// the device's own frames, whatever the machine's load does to the worker's timing.
class Counted : public platform::audio::InputStream {
public:
    Counted(std::unique_ptr<platform::audio::InputStream> s, std::shared_ptr<Heard> h) : s_(std::move(s)), h_(std::move(h)) {}
    base::Result<void> start() override { return s_->start(); }
    void take(std::vector<float>& out) override { s_->take(out); }
    std::vector<std::string> take_errors() override { return s_->take_errors(); }
    uint64_t frames_now() override {
        const uint64_t n = s_->frames_now();
        std::lock_guard<std::mutex> g(h_->lock);
        h_->frames_read.push_back(n);
        return n;
    }

private:
    std::unique_ptr<platform::audio::InputStream> s_;
    std::shared_ptr<Heard> h_;
};
class CountedDevice : public platform::audio::InputDevice {
public:
    CountedDevice(std::unique_ptr<platform::audio::InputDevice> d, std::shared_ptr<Heard> h) : d_(std::move(d)), h_(std::move(h)) {}
    base::Result<platform::audio::InputConfig> default_config() override { return d_->default_config(); }
    base::Result<std::unique_ptr<platform::audio::InputStream>> open(const platform::audio::InputConfig& c) override {
        auto s = d_->open(c);
        if (!s) return base::err(s.error());
        {
            std::lock_guard<std::mutex> g(h_->lock);
            h_->rate = c.sample_rate;
        }
        return std::unique_ptr<platform::audio::InputStream>(new Counted(std::move(*s), h_));
    }

private:
    std::unique_ptr<platform::audio::InputDevice> d_;
    std::shared_ptr<Heard> h_;
};
class CountedHost : public platform::audio::Host {
public:
    explicit CountedHost(std::shared_ptr<Heard> h) : h_(std::move(h)) {}
    std::unique_ptr<platform::audio::InputDevice> default_input_device() override {
        auto d = real_->default_input_device();
        if (!d) return nullptr;
        return std::make_unique<CountedDevice>(std::move(d), h_);
    }

private:
    std::unique_ptr<platform::audio::Host> real_ = platform::audio::make_default_host();
    std::shared_ptr<Heard> h_;
};

class Loud : public Recognizer {
public:
    explicit Loud(std::shared_ptr<Heard> h) : h_(std::move(h)) {}
    std::string recognize(const std::vector<float>& s) override {
        std::lock_guard<std::mutex> g(h_->lock);
        for (float v : s) h_->loudest = std::max(h_->loudest, std::abs(v));
        h_->samples += s.size();
        h_->last = s.size();
        return {};
    }

private:
    std::shared_ptr<Heard> h_;
};

TEST(AsrCapture, ToneFromANullSinkReachesTheWorker) {
    if (!on_path("pulseaudio") || !on_path("paplay") || !on_path("pactl"))
        GTEST_SKIP() << "pulseaudio, paplay or pactl is not installed: no capture device to test with";

    const fs::path root = fs::temp_directory_path() / ("asr-capture-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "run");
    fs::create_directories(root / "home");
    ::chmod((root / "run").c_str(), 0700);
    test::ScopedEnv run("XDG_RUNTIME_DIR", (root / "run").string());
    test::ScopedEnv home("HOME", (root / "home").string());
    test::ScopedEnv pulse_server("PULSE_SERVER", "unix:" + (root / "run/pulse/native").string());

    const pid_t server = spawn({"pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "-n", "--use-pid-file=no",
                                "--load=module-null-sink sink_name=nullsink",
                                "--load=module-native-protocol-unix", "--load=module-always-sink"},
                               root / "pulse.log");
    ASSERT_GT(server, 0);
    pid_t player = -1;
    std::thread worker;
    auto running = std::make_shared<std::atomic<bool>>(true);
    auto ptt = std::make_shared<std::atomic<bool>>(false);
    auto heard = std::make_shared<Heard>();
    std::vector<std::string> states;
    std::mutex states_lock;

    t_ours = true;
    [&] {
        bool up = false;
        for (int i = 0; i < 200 && !up; ++i) {
            up = std::system("pactl info >/dev/null 2>&1") == 0;
            if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_TRUE(up) << "the private PulseAudio did not come up; see " << root / "pulse.log";
        ASSERT_EQ(std::system("pactl set-default-source nullsink.monitor >/dev/null 2>&1"), 0);
        write_tone(root / "tone.wav", 60);
        player = spawn({"paplay", "-d", "nullsink", (root / "tone.wav").string()}, root / "paplay.log");
        ASSERT_GT(player, 0);

        WorkerIo io;
        io.make_recognizer = [heard](const ListenFiles&) -> base::Result<std::unique_ptr<Recognizer>> {
            return std::unique_ptr<Recognizer>(new Loud(heard));
        };
        io.make_host = [heard] { return std::make_unique<CountedHost>(heard); };
        io.emit = [&](const std::string& e, const std::string& p) {
            std::lock_guard<std::mutex> g(states_lock);
            states.push_back(e + " " + p);
        };
        io.sleep = [heard, ptt](std::chrono::milliseconds d) {
            t_ours = true;
            g_watching = true;
            std::this_thread::sleep_for(d);
            std::lock_guard<std::mutex> g(heard->lock);
            ++heard->cycles;
            // Released right after a cycle's sleep, the worker sees it at once: the cycle before
            // was the last it saw the key held.
            if (heard->release_in > 0 && --heard->release_in == 0) {
                ptt->store(false);
                ptt_bell().ring();
            }
            heard->cv.notify_all();
        };
        io.wait_key = [heard](const std::atomic<bool>& down, const std::atomic<bool>& on) {
            {
                std::lock_guard<std::mutex> g(heard->lock);
                ++heard->waits;
                heard->cv.notify_all();
            }
            wait_for_key(down, on);
        };
        worker = std::thread(speech_worker, ListenFiles{"m", "t"}, running, ptt, io);

        auto wait_for = [&](int Heard::*count, int n) {
            std::unique_lock<std::mutex> g(heard->lock);
            const int until = heard.get()->*count + n;
            return heard->cv.wait_for(g, std::chrono::seconds(10), [&] { return heard.get()->*count >= until; });
        };
        auto press = [&] {
            ptt->store(true);
            ptt_bell().ring();
        };
        // Capture starts a second or two after the stream does: press and release until the tone
        // arrives in an utterance, for at most 40 presses of 600 ms.
        for (int press_no = 0; press_no < 40; ++press_no) {
            press();
            ASSERT_TRUE(wait_for(&Heard::cycles, 20)) << "the worker stopped cycling";
            ptt->store(false);
            ptt_bell().ring();
            ASSERT_TRUE(wait_for(&Heard::waits, 1)) << "the worker did not go back to waiting";
            std::lock_guard<std::mutex> g(heard->lock);
            if (heard->loudest > 0.2f) break;
        }
        // With the tone flowing, one more hold: the utterance runs from a cycle before the press
        // was seen to the last cycle that saw the key held, also for what the device handed over
        // only after the release.
        {
            std::lock_guard<std::mutex> g(heard->lock);
            heard->release_in = 20;
            heard->last = 0;
            heard->frames_read.clear();
            heard->frames_read.reserve(64);
        }
        // Not at once: the cycle before the press must not be audio the last release took.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        press();
        ASSERT_TRUE(wait_for(&Heard::waits, 1)) << "the worker did not go back to waiting";
        std::lock_guard<std::mutex> g(heard->lock);
        // Read at the press, after each of the 19 held cycles and after the releasing one.
        ASSERT_EQ(heard->frames_read.size(), 21u);
        const double frame_ms = 1000.0 / static_cast<double>(heard->rate);
        const double expected_ms =
            static_cast<double>(heard->frames_read[19] - heard->frames_read[0]) * frame_ms + 30.0;
        const double heard_ms = static_cast<double>(heard->last) / 16.0;
        // Down to 16 kHz the length may round by a sample or two.
        EXPECT_NEAR(heard_ms, expected_ms, 1.0);
    }();

    g_watching = false;
    running->store(false);
    ptt_bell().ring();
    if (worker.joinable()) worker.join();
    end(player);
    end(server);
    {
        std::lock_guard<std::mutex> g(heard->lock);
        std::string all;
        for (const auto& s : states) all += s + "\n";
        EXPECT_GT(heard->samples, 0u) << all;
        EXPECT_GT(heard->loudest, 0.2f) << all;  // the tone is at half scale
        EXPECT_LT(heard->loudest, 0.8f) << all;
        EXPECT_EQ(g_foreign_allocations.load(), 0) << "the capture thread allocated";
    }
    fs::remove_all(root);
}

// A device that has gone since it was listed has no information at PortAudio: its calls answer
// errors instead of reading through a null pointer.
TEST(AsrCapture, AVanishedDeviceAnswersErrors) {
    auto device = platform::audio::portaudio_input_device(1 << 20);
    ASSERT_TRUE(device) << device.error();
    auto config = device.value()->default_config();
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error(), "the input device is gone");
    auto stream = device.value()->open(platform::audio::InputConfig{16000.0f, 1});
    ASSERT_FALSE(stream);
    EXPECT_EQ(stream.error(), "the input device is gone");
}

}  // namespace
}  // namespace mewlark::asr
