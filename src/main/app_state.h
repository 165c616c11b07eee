#pragma once
// Shared state of the cat's window. Each field is guarded on its own; no code holds two locks.
#include <atomic>
#include <cstdint>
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

struct AppState {
    std::shared_ptr<std::atomic<bool>> ptt_down = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<Guarded<std::string>> ptt_key = [] {
        auto p = std::make_shared<Guarded<std::string>>();  // a mutex cannot be copied in
        p->value = "Grave";
        return p;
    }();
    Guarded<std::optional<HitMask>> hit_mask;
    Guarded<std::shared_ptr<std::atomic<bool>>> listener;  // null: absent
    std::atomic<bool> interactive{false};
};

}  // namespace mewlark
