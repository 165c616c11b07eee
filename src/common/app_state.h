#pragma once
// Shared state of the cat's window. Each field is guarded on its own; no code holds two locks.
#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace mewlark {

struct HitMask {
    uint64_t cols = 0;
    uint64_t rows = 0;
    double scale = 0.0;
    std::vector<std::vector<bool>> mask;  // rows top to bottom, cells left to right
};

template <class T>
struct Guarded {
    mutable std::mutex lock;
    T value;
};

// The latest listening started: its running flag (set while its worker should run), its number,
// and when its worker has ended. Workers keep a reference to tell whether they are still the latest.
struct Listening {
    std::shared_ptr<std::atomic<bool>> running;  // null: absent
    uint64_t number = 0;                          // 0: none started yet
    std::shared_future<void> ended;               // ready once the latest worker has ended
};

struct AppState {
    std::shared_ptr<std::atomic<bool>> ptt_down = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<Guarded<std::string>> ptt_key = [] {
        auto p = std::make_shared<Guarded<std::string>>();  // a mutex cannot be copied in
        p->value = "Grave";
        return p;
    }();
    Guarded<std::optional<HitMask>> hit_mask;
    std::shared_ptr<Guarded<Listening>> listener = std::make_shared<Guarded<Listening>>();
    std::atomic<bool> interactive{false};
};

}  // namespace mewlark
