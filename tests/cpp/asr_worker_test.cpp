// The speech worker against a scripted microphone and recognizer: each 30 ms cycle while the key
// is held is one call of the injected sleep, and each wake-up while it is up one call of the
// injected key wait; in both the test delivers audio and moves the push-to-talk key.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "asr/listening.h"
#include "asr/model_files.h"
#include "asr/ptt_bell.h"
#include "asr/speech_worker.h"
#include "platform/fake/audio_capture.h"
#include "shell/json.h"

namespace mewlark::asr {
namespace {

namespace fs = std::filesystem;

struct Event {
    std::string name;
    std::string payload;
    bool operator==(const Event&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Event& e) { return os << e.name << " " << e.payload; }

Event state(const std::string& s) { return {"asr-state", shell::json_text(shell::Json(s))}; }
Event text(const std::string& s) { return {"asr-text", shell::json_text(shell::Json(s))}; }

// Hands out scripted texts and records what it was asked to recognize.
struct RecognizerLog {
    std::mutex lock;
    std::vector<std::vector<float>> heard;
    std::vector<std::string> answers;  // one per recognition, "" when exhausted
    int alive = 0;
};

class FakeRecognizer : public Recognizer {
public:
    explicit FakeRecognizer(std::shared_ptr<RecognizerLog> log) : log_(std::move(log)) {
        std::lock_guard<std::mutex> g(log_->lock);
        ++log_->alive;
    }
    ~FakeRecognizer() override {
        std::lock_guard<std::mutex> g(log_->lock);
        --log_->alive;
    }
    std::string recognize(const std::vector<float>& samples) override {
        std::lock_guard<std::mutex> g(log_->lock);
        const std::size_t i = log_->heard.size();
        log_->heard.push_back(samples);
        return i < log_->answers.size() ? log_->answers[i] : "";
    }

private:
    std::shared_ptr<RecognizerLog> log_;
};

struct Harness {
    platform::fake::AudioScript audio;
    std::shared_ptr<platform::fake::AudioLine> line = std::make_shared<platform::fake::AudioLine>();
    std::shared_ptr<RecognizerLog> rec = std::make_shared<RecognizerLog>();
    std::optional<std::string> recognizer_error;
    std::shared_ptr<std::atomic<bool>> running = std::make_shared<std::atomic<bool>>(true);
    std::shared_ptr<std::atomic<bool>> ptt = std::make_shared<std::atomic<bool>>(false);
    std::mutex events_lock;
    std::vector<Event> events;
    int recognizers_alive_at_error = -1;
    // Called at every cycle with its number, before the worker looks at the buffer and the key.
    std::function<void(int)> on_cycle = [](int) {};
    int cycles = 0;

    WorkerIo io() {
        WorkerIo w;
        w.make_recognizer = [this](const ListenFiles&) -> base::Result<std::unique_ptr<Recognizer>> {
            if (recognizer_error) return base::err(*recognizer_error);
            return std::unique_ptr<Recognizer>(new FakeRecognizer(rec));
        };
        w.make_host = [this] { return std::make_unique<platform::fake::AudioHost>(audio, line); };
        w.emit = [this](const std::string& e, const std::string& p) {
            std::lock_guard<std::mutex> g(events_lock);
            if (e == "asr-state" && p.find("error") != std::string::npos) {
                std::lock_guard<std::mutex> r(rec->lock);
                recognizers_alive_at_error = rec->alive;
            }
            events.push_back({e, p});
        };
        w.sleep = [this](std::chrono::milliseconds d) {
            EXPECT_EQ(d.count(), 30);
            on_cycle(cycles++);
        };
        w.wait_key = [this](const std::atomic<bool>&, const std::atomic<bool>&) { on_cycle(cycles++); };
        return w;
    }
    void run() { speech_worker(ListenFiles{"m", "t"}, running, ptt, io()); }
    // Delivers `ms` milliseconds of mono audio at the scripted rate, every sample `value`.
    void speak(int ms, float value = 0.25f) {
        const auto n = static_cast<std::size_t>(audio.config->sample_rate * ms / 1000.0f) * audio.config->channels;
        ASSERT_TRUE(line->deliver(std::vector<float>(n, value)));
    }
    std::vector<std::size_t> heard_lengths() {
        std::lock_guard<std::mutex> g(rec->lock);
        std::vector<std::size_t> out;
        for (const auto& h : rec->heard) out.push_back(h.size());
        return out;
    }
};

TEST(AsrWorker, TranscribesWhatIsSaidWhileTheKeyIsHeld) {
    Harness h;
    h.rec->answers = {"  喵喵 你好  "};
    h.on_cycle = [&](int n) {
        if (n < 5) h.speak(30, 0.9f);             // key up: never recognized
        else if (n < 25) {                        // 20 cycles held: 600 ms
            h.ptt->store(true);
            h.speak(30, 0.25f);
        } else if (n == 25) {
            h.ptt->store(false);                  // the release
            h.speak(30, 0.9f);
        } else if (n < 30) h.speak(30, 0.9f);
        else h.running->store(false);
    };
    h.run();
    ASSERT_EQ(h.heard_lengths(), std::vector<std::size_t>{9600});
    for (float s : h.rec->heard[0]) ASSERT_FLOAT_EQ(s, 0.25f);
    EXPECT_EQ(h.events, (std::vector<Event>{state("listening"), text("喵喵 你好"), state("stopped")}));
    EXPECT_FALSE(h.running->load());
    EXPECT_EQ(h.rec->alive, 0);
    EXPECT_FALSE(h.line->running());  // the capture was released
}

// Large capture buffers hand audio over up to a buffer late. The utterance is what was captured
// from one cycle before the press was seen until the key was last seen held, whenever it arrives:
// key-up audio handed over after the press stays out, the end of the hold handed over after the
// release stays in, and what was captured after the release stays out.
TEST(AsrWorker, AudioHandedOverLateCountsByWhenItWasCaptured) {
    Harness h;
    h.rec->answers = {"喵"};
    h.on_cycle = [&](int n) {
        if (n < 3) h.speak(30, 0.9f);  // key up
        else if (n == 3) {
            h.ptt->store(true);          // the press, with 60 ms captured but not handed over
            h.line->set_in_device(960);
        } else if (n == 4) {
            h.line->set_in_device(0);
            h.speak(30, 0.9f);   // more than a cycle before the press
            h.speak(30, 0.25f);  // the cycle before it
            h.speak(30, 0.25f);  // held
        } else if (n < 24) h.speak(30, 0.25f);
        else if (n == 24) h.line->set_in_device(1360);  // the hold's last 85 ms are still in the device
        else if (n == 25) h.ptt->store(false);          // released; nothing arrives in this cycle
        else if (n == 26) {
            h.line->set_in_device(0);
            h.speak(85, 0.25f);
            h.speak(30, 0.9f);  // after the release
        } else if (n < 30) h.speak(30, 0.9f);
        else h.running->store(false);
    };
    h.run();
    ASSERT_EQ(h.heard_lengths(), std::vector<std::size_t>{960 + 19 * 480 + 1360});
    for (float s : h.rec->heard[0]) ASSERT_FLOAT_EQ(s, 0.25f);
    EXPECT_EQ(h.events, (std::vector<Event>{state("listening"), text("喵"), state("stopped")}));
}

// A device that stops handing audio over does not hold the release up: after a little while what
// arrived is recognized.
TEST(AsrWorker, AReleaseWaitsOnlySoLongForTheTail) {
    Harness h;
    h.rec->answers = {"喵"};
    int recognized_at = -1;
    h.on_cycle = [&](int n) {
        if (recognized_at < 0 && !h.heard_lengths().empty()) recognized_at = n;
        if (n == 0) h.ptt->store(true);
        else if (n <= 20) h.speak(30);
        else if (n == 21) h.line->set_in_device(16000);  // never handed over
        else if (n == 22) h.ptt->store(false);
        else if (n == 40) h.running->store(false);
    };
    h.run();
    EXPECT_EQ(h.heard_lengths(), std::vector<std::size_t>{20 * 480});
    EXPECT_EQ(recognized_at, 22 + static_cast<int>(kTailLimit / kWorkerCycle) + 1);
}

TEST(AsrWorker, OnlyUtterancesLongerThan300msAreRecognized) {
    const std::pair<std::size_t, bool> cases[] = {{4800, false}, {4801, true}, {160, false}, {0, false}};
    for (auto [samples, recognized] : cases) {
        SCOPED_TRACE(samples);
        Harness h;
        h.rec->answers = {"好"};
        h.on_cycle = [&](int n) {
            if (n == 0) h.ptt->store(true);
            else if (n == 1) ASSERT_TRUE(h.line->deliver(std::vector<float>(samples, 0.1f)));
            else if (n == 2) h.ptt->store(false);
            else h.running->store(false);
        };
        h.run();
        EXPECT_EQ(h.heard_lengths().size(), recognized ? 1u : 0u);
        std::vector<Event> expected = {state("listening")};
        if (recognized) expected.push_back(text("好"));
        expected.push_back(state("stopped"));
        EXPECT_EQ(h.events, expected);
    }
}

TEST(AsrWorker, LongHoldIsSplitPast20Seconds) {
    Harness h;
    h.rec->answers = {"一", "二", "三"};
    // One second of audio per cycle, 50 cycles held after the press.
    h.on_cycle = [&](int n) {
        if (n == 0) h.ptt->store(true);
        else if (n <= 50) h.speak(1000);
        else if (n == 51) h.ptt->store(false);
        else h.running->store(false);
    };
    h.run();
    EXPECT_EQ(h.heard_lengths(), (std::vector<std::size_t>{21 * 16000, 21 * 16000, 8 * 16000}));
    EXPECT_EQ(h.events, (std::vector<Event>{state("listening"), text("一"), text("二"), text("三"),
                                            state("stopped")}));
}

TEST(AsrWorker, StoppingWhileHeldDropsThePartialUtterance) {
    Harness h;
    h.rec->answers = {"x"};
    h.on_cycle = [&](int n) {
        h.ptt->store(true);
        h.speak(100);
        if (n == 9) h.running->store(false);  // a second of speech, then stop with the key still down
    };
    h.run();
    EXPECT_TRUE(h.heard_lengths().empty());
    EXPECT_EQ(h.events, (std::vector<Event>{state("listening"), state("stopped")}));
    EXPECT_EQ(h.cycles, 10);  // it ended in the cycle that saw the flag cleared
}

TEST(AsrWorker, BlankRecognitionGivesNoEvent) {
    Harness h;
    h.rec->answers = {" \u3000 \n"};
    h.on_cycle = [&](int n) {
        h.ptt->store(n < 20);
        if (n < 20) h.speak(30);
        if (n == 21) h.running->store(false);
    };
    h.run();
    EXPECT_EQ(h.heard_lengths().size(), 1u);
    EXPECT_EQ(h.events, (std::vector<Event>{state("listening"), state("stopped")}));
}

TEST(AsrWorker, StereoDeviceAt48kHzReachesTheRecognizerAsMono16kHz) {
    Harness h;
    h.audio.config = platform::audio::InputConfig{48000.0f, 2};
    h.rec->answers = {"ok"};
    h.on_cycle = [&](int n) {
        if (n == 0) h.ptt->store(true);
        else if (n == 1) {
            // 0.5 s of frames (left = frame index, right = 0)
            std::vector<float> v;
            for (int f = 0; f < 24000; ++f) {
                v.push_back(static_cast<float>(f));
                v.push_back(0.0f);
            }
            ASSERT_TRUE(h.line->deliver(v));
        } else if (n == 2) h.ptt->store(false);
        else h.running->store(false);
    };
    h.run();
    ASSERT_EQ(h.heard_lengths(), std::vector<std::size_t>{8000});
    for (std::size_t i = 0; i < 8000; i += 997) EXPECT_FLOAT_EQ(h.rec->heard[0][i], 3.0f * i / 2.0f);
}

TEST(AsrWorker, StartUpFailuresReportErrorThenStopped) {
    struct Case {
        const char* name;
        std::function<void(Harness&)> setup;
        std::string error;
        int recognizers_alive;  // when the error is reported
    };
    const Case cases[] = {
        {"recognizer", [](Harness& h) { h.recognizer_error = "Failed to create recognizer"; },
         "识别器初始化: Failed to create recognizer", 0},
        {"no microphone", [](Harness& h) { h.audio.has_device = false; }, "没有可用麦克风设备", 0},
        {"configuration", [](Harness& h) { h.audio.config = base::err("device busy"); },
         "读取麦克风配置: device busy", 0},
        {"open", [](Harness& h) { h.audio.open_error = "Invalid sample rate"; },
         "打开麦克风: Invalid sample rate", 0},
        {"start", [](Harness& h) { h.audio.start_error = "Unanticipated host error"; },
         "启动采集: Unanticipated host error", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        c.setup(h);
        h.run();
        EXPECT_EQ(h.events, (std::vector<Event>{state("listening"), state("error: " + c.error), state("stopped")}));
        EXPECT_EQ(h.recognizers_alive_at_error, c.recognizers_alive);  // released before the report
        EXPECT_FALSE(h.running->load());
        EXPECT_EQ(h.cycles, 0);
    }
}

TEST(AsrWorker, StreamErrorsDoNotEndTheListening) {
    Harness h;
    h.rec->answers = {"still here"};
    h.on_cycle = [&](int n) {
        if (n == 0) h.line->report_overflow();
        h.ptt->store(n < 20);
        if (n < 20) h.speak(30);
        if (n == 21) h.running->store(false);
    };
    h.run();
    EXPECT_EQ(h.events, (std::vector<Event>{state("listening"), text("still here"), state("stopped")}));
}

// start_listen / stop_listen around real worker threads. The answers go into the same record as
// the workers' events, in the order the pages would get them.
class AsrListening : public ::testing::Test {
protected:
    fs::path root = fs::temp_directory_path() / ("asr-listen-" + std::to_string(::getpid()));
    fs::path data = root / "data";
    fs::path dev = root / "dev";
    std::shared_ptr<Listener> listener = std::make_shared<Listener>();
    std::shared_ptr<std::atomic<bool>> ptt = std::make_shared<std::atomic<bool>>(false);
    std::mutex lock;
    std::condition_variable cv;
    std::vector<Event> events;
    platform::fake::AudioScript audio;
    // Recognizers made so far, alive now, and the most alive at once, over all listenings.
    std::shared_ptr<RecognizerLog> recognizers = std::make_shared<RecognizerLog>();
    int made = 0;
    int most_alive = 0;
    // While set, making a recognizer (loading the model) waits until it is cleared.
    bool loading_held = false;
    int sleeps = 0;  // the workers' 30 ms cycles so far
    int key_waits = 0;  // waits for the key entered so far

    void SetUp() override {
        fs::remove_all(root);
        fs::create_directories(data / "models/sense-voice");
        // A pair that passes the model checks; the recognizer itself is a fake.
        std::string model(kMinModelBytes, 'm');
        model[0] = 0x08;
        model[1] = 0x07;
        std::ofstream(data / "models/sense-voice/model.int8.onnx") << model;
        std::ofstream(data / "models/sense-voice/tokens.txt") << "a 0\n";
    }
    void TearDown() override { fs::remove_all(root); }

    WorkerIo io() {
        WorkerIo w;
        w.make_recognizer = [this](const ListenFiles&) -> base::Result<std::unique_ptr<Recognizer>> {
            std::unique_lock<std::mutex> g(lock);
            ++made;
            cv.notify_all();
            cv.wait(g, [&] { return !loading_held; });
            auto r = std::unique_ptr<Recognizer>(new FakeRecognizer(recognizers));
            std::lock_guard<std::mutex> r_lock(recognizers->lock);
            most_alive = std::max(most_alive, recognizers->alive);
            return r;
        };
        auto line = std::make_shared<platform::fake::AudioLine>();
        w.make_host = [this, line] { return std::make_unique<platform::fake::AudioHost>(audio, line); };
        w.emit = [this](const std::string& e, const std::string& p) { record({e, p}); };
        w.sleep = [this](std::chrono::milliseconds d) {
            {
                std::lock_guard<std::mutex> g(lock);
                ++sleeps;
                cv.notify_all();
            }
            std::this_thread::sleep_for(d);
        };
        w.wait_key = [this](const std::atomic<bool>& down, const std::atomic<bool>& on) {
            {
                std::lock_guard<std::mutex> g(lock);
                ++key_waits;
                cv.notify_all();
            }
            wait_for_key(down, on);
        };
        return w;
    }
    void record(Event e) {
        std::lock_guard<std::mutex> g(lock);
        events.push_back(std::move(e));
        cv.notify_all();
    }
    // start_listen: its answer (recorded as an "answer" event) and its result.
    base::Result<std::string> start(const ListenAnswer& before_answer = {}) {
        std::optional<base::Result<std::string>> out;
        start_listening(listener, ptt, data, dev, io(), [&](const base::Result<std::string>& r) {
            if (before_answer) before_answer(r);
            record({"answer", r ? r.value() : "error " + r.error()});
            out = r;
        });
        return *out;
    }
    template <class Pred>
    bool wait_until(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::unique_lock<std::mutex> g(lock);
        return cv.wait_for(g, limit, [&] { return pred(); });
    }
    bool wait_for_stopped(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        return wait_until(
            [&] { return std::count(events.begin(), events.end(), state("stopped")) >= static_cast<long>(count); },
            limit);
    }
    // Every worker started so far has ended.
    void wait_all_ended() {
        std::shared_future<void> ended;
        {
            std::lock_guard<std::mutex> g(listener->lock);
            ended = listener->value.ended;
        }
        ASSERT_TRUE(ended.valid());
        ASSERT_EQ(ended.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    }
    bool running_flag() {
        std::lock_guard<std::mutex> g(listener->lock);
        return listener->value.running != nullptr;
    }
};

Event answer(const std::string& s) { return {"answer", s}; }

TEST_F(AsrListening, SecondStartAnswersAlreadyAndStopEndsTheWorker) {
    auto first = start();
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first.value(), "listening");
    auto second = start();
    ASSERT_TRUE(second);
    EXPECT_EQ(second.value(), "already");
    stop_listening(*listener);
    EXPECT_FALSE(running_flag());
    ASSERT_TRUE(wait_for_stopped(1));
    stop_listening(*listener);  // none running: nothing happens
    wait_all_ended();
    std::lock_guard<std::mutex> g(lock);
    EXPECT_EQ(events, (std::vector<Event>{answer("listening"), answer("already"), state("listening"),
                                          state("stopped")}));
}

TEST_F(AsrListening, AWorkerThatFailedLeavesRoomForANewListening) {
    audio.has_device = false;
    ASSERT_EQ(start().value(), "listening");
    ASSERT_TRUE(wait_for_stopped(1));
    ASSERT_TRUE(running_flag());  // the cleared flag stays until replaced
    audio.has_device = true;
    ASSERT_EQ(start().value(), "listening");
    stop_listening(*listener);
    ASSERT_TRUE(wait_for_stopped(2));
    wait_all_ended();
    std::lock_guard<std::mutex> g(lock);
    EXPECT_EQ(events, (std::vector<Event>{answer("listening"), state("listening"), state("error: 没有可用麦克风设备"),
                                          state("stopped"), answer("listening"), state("listening"), state("stopped")}));
}

TEST_F(AsrListening, MissingModelIsAnsweredWithoutAWorker) {
    fs::remove(data / "models/sense-voice/tokens.txt");
    auto r = start();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "模型未就绪:请下载 sherpa-onnx SenseVoice int8 解压到 " + (data / "models/sense-voice").string() + "(需 model.int8.onnx 和 tokens.txt)");
    EXPECT_FALSE(running_flag());
    std::lock_guard<std::mutex> g(lock);
    EXPECT_EQ(events, (std::vector<Event>{answer("error " + r.error())}));
}

// A worker that fails at once must not report before the answer: the page would then set its
// switch on after hearing "stopped", with nothing listening.
TEST_F(AsrListening, TheNewWorkersReportsFollowTheAnswer) {
    audio.has_device = false;
    start([&](const base::Result<std::string>&) {
        // Give the worker every chance to report first.
        wait_until([&] { return !events.empty(); }, std::chrono::milliseconds(300));
    });
    ASSERT_TRUE(wait_for_stopped(1));
    wait_all_ended();
    std::lock_guard<std::mutex> g(lock);
    EXPECT_EQ(events, (std::vector<Event>{answer("listening"), state("listening"), state("error: 没有可用麦克风设备"),
                                          state("stopped")}));
}

// Off and on again while the first worker still loads its model: the second worker loads its own
// only after the first has ended, a worker stopped before its turn loads none, and no replaced
// worker's "stopped" follows the newer answer.
TEST_F(AsrListening, OffAndOnRunsOneWorkerAtATime) {
    {
        std::lock_guard<std::mutex> g(lock);
        loading_held = true;
    }
    ASSERT_EQ(start().value(), "listening");
    ASSERT_TRUE(wait_until([&] { return made == 1; }));
    stop_listening(*listener);
    ASSERT_EQ(start().value(), "listening");  // a second listening, stopped before its turn
    stop_listening(*listener);
    ASSERT_EQ(start().value(), "listening");
    {
        std::unique_lock<std::mutex> g(lock);
        EXPECT_FALSE(cv.wait_for(g, std::chrono::milliseconds(300), [&] { return made > 1; }))
            << "a second model loads while the first is loading";
        loading_held = false;
        cv.notify_all();
    }
    ASSERT_TRUE(wait_until([&] { return made == 2; }));
    ASSERT_TRUE(wait_until([&] { return std::count(events.begin(), events.end(), state("listening")) == 2; }));
    stop_listening(*listener);
    wait_all_ended();
    std::lock_guard<std::mutex> g(lock);
    EXPECT_EQ(most_alive, 1);
    EXPECT_EQ(events, (std::vector<Event>{answer("listening"), state("listening"), answer("listening"),
                                          answer("listening"), state("listening"), state("stopped")}));
}

// With the key up a worker has no cycle: it sleeps until the key poller reports a press or the
// listening is stopped, and either wakes it at once (well before its once-a-second look).
TEST_F(AsrListening, WithTheKeyUpTheWorkerWaitsForThePressOrTheStop) {
    ASSERT_EQ(start().value(), "listening");
    ASSERT_TRUE(wait_until([&] { return std::count(events.begin(), events.end(), state("listening")) == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    {
        std::lock_guard<std::mutex> g(lock);
        EXPECT_EQ(sleeps, 0) << "the worker cycles with the key up";
    }
    const auto soon = kKeyUpLook / 2;
    ptt->store(true);
    ptt_bell().ring();
    EXPECT_TRUE(wait_until([&] { return sleeps > 0; }, soon)) << "the press did not wake the worker";
    int waits_then;
    {
        std::lock_guard<std::mutex> g(lock);
        waits_then = key_waits;
    }
    ptt->store(false);
    ptt_bell().ring();
    ASSERT_TRUE(wait_until([&] { return key_waits > waits_then; })) << "the release did not end the cycles";
    int cycles_then;
    {
        std::lock_guard<std::mutex> g(lock);
        cycles_then = sleeps;
    }
    stop_listening(*listener);
    EXPECT_TRUE(wait_for_stopped(1, soon)) << "the stop did not wake the worker";
    wait_all_ended();
    std::lock_guard<std::mutex> g(lock);
    EXPECT_EQ(sleeps, cycles_then);
}

}  // namespace
}  // namespace mewlark::asr
