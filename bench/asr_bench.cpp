// Voice input costs: samples converted to 16 kHz per second, and the CPU of a listening whose key is
// up (capture running through PortAudio from a private PulseAudio null sink, the worker waiting for
// the key) against the same process not listening, in all and per thread.
//   asr_bench [--seconds N]
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "asr/listening.h"
#include "asr/ptt_bell.h"
#include "asr/speech_worker.h"
#include "platform/fake/audio_capture.h"

// environ is the process environment handed to posix_spawnp, so the server inherits the
// XDG_RUNTIME_DIR and HOME that main sets just before spawning.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace mewlark::asr;

// Each thread of this process, by thread id: its name, CPU seconds (schedstat, in nanoseconds) and
// context switches (its wake-ups, mostly).
struct ThreadUse {
    std::string name;
    // This is CPU time summed since the thread started, so a figure only means something as the
    // difference of two snapshots.
    double seconds = 0;
    // Also a running total; idle divides the difference between two snapshots by the wall time to
    // get a rate.
    double switches = 0;
};
// Snapshots every thread by walking /proc/self/task, keyed by thread id as text. This lets idle
// match each thread across two snapshots and treat a thread missing from the first as starting
// from zero.
std::map<std::string, ThreadUse> thread_use() {
    std::map<std::string, ThreadUse> out;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        ThreadUse u;
        double ns = 0;
        std::getline(std::ifstream(task.path() / "comm"), u.name);
        // The first number in schedstat is the thread's time on the CPU in nanoseconds, and the
        // stream reads only that field.
        std::ifstream(task.path() / "schedstat") >> ns;
        u.seconds = ns / 1e9;
        std::ifstream status(task.path() / "status");
        // Both the voluntary_ctxt_switches and the nonvoluntary_ctxt_switches lines contain
        // "ctxt_switches:", so the two counts are added together.
        for (std::string line; std::getline(status, line);)
            if (line.find("ctxt_switches:") != std::string::npos)
                u.switches += std::stod(line.substr(line.find(':') + 1));
        out[task.path().filename()] = u;
    }
    return out;
}

double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Measures to_16k throughput from the given rate. It converts the same 20 s sawtooth over and over
// for about 2 s and reports input samples per second; at 48000 Hz each pass counts 960,000
// samples.
void conversion(float rate) {
    std::vector<float> utterance(static_cast<std::size_t>(rate) * 20);  // a 20 s utterance
    for (std::size_t i = 0; i < utterance.size(); ++i) utterance[i] = static_cast<float>(i % 97) / 97.0f;
    std::size_t converted = 0, sink = 0;
    const auto start = Clock::now();
    while (Clock::now() - start < std::chrono::seconds(2)) {
        auto out = to_16k(utterance, rate);
        // sink depends on each result and its parity is printed, so the output of every conversion
        // is used.
        sink += out.size() > 0 && out[1] > 0.5f;
        converted += utterance.size();
    }
    const double s = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("conversion %6.0f Hz -> 16 kHz: %.1f M input samples/s (%zu)\n", rate, converted / s / 1e6, sink % 2);
}

// Starts a program found on PATH with stdout and stderr sent to /dev/null, and returns its pid or
// -1 if it could not start. argv points into args, which outlives the call.
pid_t spawn(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

// What stop_listen does to a running worker.
void stop(const std::shared_ptr<std::atomic<bool>>& running) {
    running->store(false);
    ptt_bell().ring();
}

// A recognizer that always returns empty text, so the benchmark needs no model and the cost
// measured is the worker's own loop and capture.
class Silent : public Recognizer {
public:
    std::string recognize(const std::vector<float>&) override { return {}; }
};

}  // namespace

int main(int argc, char** argv) {
    int seconds = 20;
    // --seconds takes the next argument as the measuring time. A --seconds with nothing after it
    // is ignored, and atoi gives 0 for text that is not a number.
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atoi(argv[i + 1]);

    conversion(48000.0f);
    conversion(44100.0f);

    // Sleeps this thread for the measuring time and returns the process's CPU share of one core;
    // for example, 0.4 CPU seconds over 20 s of wall time is 2 %. It also prints each thread that
    // used CPU in that time, with its share and its switch rate.
    auto idle = [&] {
        const auto before = thread_use();
        const double c0 = cpu_seconds();
        const auto t0 = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
        const double share = (cpu_seconds() - c0) / wall * 100.0;
        for (const auto& [tid, after] : thread_use()) {
            const auto was = before.find(tid);
            const ThreadUse zero;
            // A thread that appeared after the first snapshot is measured from zero.
            const ThreadUse& b = was == before.end() ? zero : was->second;
            if (after.seconds > b.seconds)
                std::printf("  thread %s (%s) %5.2f %%, %.1f switches/s\n", tid.c_str(), after.name.c_str(),
                            (after.seconds - b.seconds) / wall * 100.0, (after.switches - b.switches) / wall);
        }
        return share;
    };
    // Runs speech_worker with the Silent recognizer and the given audio host, with the key flag
    // fixed at false so the worker stays in its key-up wait. It measures with idle, then stops the
    // worker the way stop_listen does and joins it.
    auto listen_while = [&](std::function<std::unique_ptr<platform::audio::Host>()> host) {
        auto running = std::make_shared<std::atomic<bool>>(true);
        WorkerIo io;
        io.make_recognizer = [](const ListenFiles&) -> base::Result<std::unique_ptr<Recognizer>> {
            return std::unique_ptr<Recognizer>(new Silent());
        };
        io.make_host = std::move(host);
        io.emit = [](const std::string&, const std::string&) {};
        io.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
        io.wait_key = wait_for_key;
        // The two model paths are never opened because make_recognizer ignores them; the third
        // argument is the key flag, left up.
        std::thread worker(speech_worker, ListenFiles{"m", "t"}, running,
                           std::make_shared<std::atomic<bool>>(false), io);
        std::this_thread::sleep_for(std::chrono::seconds(3));  // set-up, and real capture starts late
        const double share = idle();
        // Clearing the flag and ringing the bell lets the worker's key-up wait see the stop
        // without waiting out its full look, so join can return.
        stop(running);
        worker.join();
        return share;
    };

    // The worker's own cycle, with a microphone that delivers nothing.
    {
        // The baseline: the same process with no worker thread running.
        const double base = idle();
        const double worker = listen_while([] {
            return std::make_unique<platform::fake::AudioHost>(platform::fake::AudioScript{},
                                                               std::make_shared<platform::fake::AudioLine>());
        });
        std::printf("worker alone, share of one core: %.2f %% not listening, %.2f %% listening, +%.2f %%\n",
                    base, worker, worker - base);
    }

    // If no pulseaudio binary is on PATH, the capture measurement is skipped and the process exits
    // with 0.
    if (std::system("command -v pulseaudio >/dev/null 2>&1") != 0) {
        std::printf("listening CPU: skipped, pulseaudio is not installed\n");
        return 0;
    }
    // A folder named after the pid holds the server's runtime folder and the home folder, and is
    // removed at the end.
    const fs::path root = fs::temp_directory_path() / ("asr-bench-" + std::to_string(::getpid()));
    fs::create_directories(root / "run");
    fs::create_directories(root / "home");
    ::chmod((root / "run").c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
    ::setenv("HOME", (root / "home").c_str(), 1);
    // Runs PulseAudio in the foreground as a child, with no default script (-n), never exiting
    // when idle, and with only a null sink and the local socket protocol. The environment set
    // above points it, and every later client, at the private runtime folder.
    const pid_t server = spawn({"pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "-n", "--use-pid-file=no",
                                "--load=module-null-sink sink_name=nullsink", "--load=module-native-protocol-unix"});
    bool up = false;
    // Polls pactl until the server answers, up to 200 tries 50 ms apart, which is about 10 s.
    for (int i = 0; i < 200 && !up; ++i) {
        up = std::system("pactl info >/dev/null 2>&1") == 0;
        if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!up) {
        std::printf("listening CPU: the private PulseAudio did not start\n");
    } else {
        // The default source becomes the null sink's monitor, so capture through PortAudio records
        // that sink's silence.
        std::system("pactl set-default-source nullsink.monitor >/dev/null 2>&1");
        const double base = idle();
        const double listening = listen_while([] { return platform::audio::make_default_host(); });
        std::printf("listening CPU (key up), share of one core: %.2f %% not listening, %.2f %% listening, +%.2f %%\n",
                    base, listening, listening - base);
    }
    // Stops and reaps the server whether or not it ever answered; spawn returns -1 when the server
    // did not start.
    if (server > 0) {
        kill(server, SIGTERM);
        waitpid(server, nullptr, 0);
    }
    fs::remove_all(root);
    return 0;
}
