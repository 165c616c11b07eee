/*
 * Turns the global key state into three boolean page events and the shared push-to-talk flag. Each
 * KeyboardCycle::run_once reads the keys, reduces them with held_keys to the identifiers of
 * counted keys, and compares the result with the previous scan to emit only on change. The thread
 * body builds its own desktop-backed KeyboardIo and calls run_once every 45 ms until the display
 * is lost. Emit errors are ignored.
 */
#include "main/keyboard_poller.h"

#include <chrono>
#include <thread>

#include "asr/ptt_bell.h"

namespace mewlark {
namespace {

constexpr uint8_t kGraveKey = 0xC0;

// Built at compile time. With 256 entries, any uint8_t indexes it directly with no bound check.
constexpr std::array<bool, 256> make_counted() {
    std::array<bool, 256> c{};
    for (int vk : {0x08, 0x09, 0x0D, 0x14, 0x1B, 0x20, 0x21, 0x22, 0x23, 0x24, 0x2D, 0x2E, 0x5B,
                   0x5C, 0x6A, 0x6B, 0x6D, 0x6F, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5})
        c[vk] = true;
    auto range = [&c](int from, int to) {
        for (int vk = from; vk <= to; ++vk) c[vk] = true;
    };
    range(0x25, 0x28);  // arrows
    range(0x30, 0x39);  // digits
    range(0x41, 0x5A);  // letters
    range(0x60, 0x69);  // keypad digits
    range(0x70, 0x7B);  // F1..F12
    range(0xBA, 0xC0);  // ; = , - . / `
    range(0xDB, 0xDE);  // [ \ ] '
    return c;
}
constexpr std::array<bool, 256> kCounted = make_counted();

}  // namespace

// Index 0 is never marked, so 0 can never be an identifier and is free to mean "not counted".
uint8_t counted_key_id(uint8_t vk) {
    if (!kCounted[vk]) return 0;
    return vk == 0x5C ? 0x5B : vk;  // the right Windows key is the left one's twin
}

// Linear search over six exact names. An empty, lower-case or unknown name gives kGraveKey, so
// "f2" selects the same key as "Grave".
uint8_t ptt_virtual_key(std::string_view name) {
    struct Name {
        std::string_view name;
        uint8_t vk;
    };
    static constexpr Name kNames[] = {
        {"Grave", 0xC0}, {"F2", 0x71},       {"F4", 0x73},
        {"F8", 0x77},    {"RControl", 0xA3}, {"RAlt", 0xA5},
    };
    for (const auto& n : kNames)
        if (n.name == name) return n.vk;
    return kGraveKey;
}

// Scanning from 0 up keeps the identifiers in ascending order, so HeldKeys::operator== can compare
// them position by position. With both Windows keys down, 0x5B appears twice, so that differs from
// holding one of them.
HeldKeys held_keys(const platform::KeyStates& down) {
    HeldKeys h;
    for (int vk = 0; vk < 256; ++vk) {
        if (!down[vk]) continue;
        if (uint8_t id = counted_key_id(uint8_t(vk))) h.ids[h.count++] = id;
    }
    return h;
}

void KeyboardCycle::run_once() {
    io_.read_keys(down_);
    const HeldKeys now = held_keys(down_);

    // Activity is sent only on the edge between no counted key and some counted key, not on every
    // scan.
    const bool any = now.count > 0;
    if (any != previous_any_) {
        (void)io_.emit("kbd-activity", any ? "true" : "false");
        previous_any_ = any;
    }
    // Pressing or releasing a key while another stays held changes the set and sends a tap.
    // Releasing the last key sends none, because any is then false.
    if (any && !(now == previous_)) (void)io_.emit("kbd-tap", "true");

    uint8_t target;
    {
        std::lock_guard<std::mutex> g(ptt_key_->lock);
        target = ptt_virtual_key(ptt_key_->value);
    }
    // Each of the six push-to-talk keys is in the counted table, so mapping the target through
    // counted_key_id gives the same identifier that held_keys stores.
    const bool held = now.contains(counted_key_id(target));
    if (held != previous_ptt_) {
        ptt_down_->store(held);  // before the event: the speech worker may act on either
        asr::ptt_bell().ring();
        (void)io_.emit("ptt-state", held ? "true" : "false");
        previous_ptt_ = held;
    }
    // Updated only after both comparisons have used the previous set.
    previous_ = now;
}

namespace {

// Owns its desktop connection, opened in the constructor. Since keyboard_poller constructs it, the
// connection belongs to the poller's thread.
class DesktopKeyboardIo final : public KeyboardIo {
public:
    explicit DesktopKeyboardIo(shell::App app) : app_(app), desktop_(platform::open_desktop()) {}
    bool display_lost() { return desktop_->display_lost(); }
    void sleep(std::chrono::milliseconds period) { desktop_->sleep_between_reads(period); }
    // The cycle keeps `down` between scans: a scan without key input leaves it as it was.
    void read_keys(platform::KeyStates& down) override { desktop_->followed_read_keys(down); }
    base::Result<void> emit(const std::string& event, std::string payload_json) override {
        return app_.emit_to_all_pages(event, std::move(payload_json));
    }

private:
    shell::App app_;
    std::unique_ptr<platform::Desktop> desktop_;
};

}  // namespace

void keyboard_poller(shell::Window, shell::App app, std::shared_ptr<std::atomic<bool>> ptt_down,
                     std::shared_ptr<Guarded<std::string>> ptt_key) {
    DesktopKeyboardIo io(app);
    KeyboardCycle cycle(io, std::move(ptt_down), std::move(ptt_key));
    // Each cycle takes the scan time plus the 45 ms sleep. Once the display is lost, the
    // connection is not used again.
    while (!io.display_lost()) {
        cycle.run_once();
        io.sleep(std::chrono::milliseconds(45));
    }
    // The event loop ends the process when the display goes: stay still until it does, the
    // dead connection untouched.
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

}  // namespace mewlark
