#pragma once
// The keyboard poller: the global key state every 45 ms turned into three boolean signals
// (typing activity, a change of the held keys, the push-to-talk key). No key code leaves here.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/app_state.h"
#include "platform/desktop.h"
#include "shell/app.h"

namespace mewlark {

class KeyboardIo {
public:
    virtual ~KeyboardIo() = default;
    virtual void read_keys(platform::KeyStates& down) = 0;  // by virtual-key code
    virtual base::Result<void> emit(const std::string& event, std::string payload_json) = 0;
};

// The counted key's identifier, 0 for a key that is never counted. Both Windows keys share one.
uint8_t counted_key_id(uint8_t vk);
// The virtual key chosen by a push-to-talk name; exact case, anything else is the ` ~ key.
uint8_t ptt_virtual_key(std::string_view name);

// Identifiers of the held counted keys in ascending virtual-key order; fixed storage, no heap.
struct HeldKeys {
    std::array<uint8_t, 256> ids{};
    uint16_t count = 0;
    bool operator==(const HeldKeys& o) const {
        if (count != o.count) return false;
        for (uint16_t i = 0; i < count; ++i)
            if (ids[i] != o.ids[i]) return false;
        return true;
    }
    bool contains(uint8_t id) const {
        for (uint16_t i = 0; i < count; ++i)
            if (ids[i] == id) return true;
        return false;
    }
};

HeldKeys held_keys(const platform::KeyStates& down);

class KeyboardCycle {
public:
    KeyboardCycle(KeyboardIo& io, std::shared_ptr<std::atomic<bool>> ptt_down,
                  std::shared_ptr<Guarded<std::string>> ptt_key)
        : io_(io), ptt_down_(std::move(ptt_down)), ptt_key_(std::move(ptt_key)) {}
    void run_once();

private:
    KeyboardIo& io_;
    std::shared_ptr<std::atomic<bool>> ptt_down_;
    std::shared_ptr<Guarded<std::string>> ptt_key_;
    platform::KeyStates down_{};
    HeldKeys previous_;
    bool previous_any_ = false;
    bool previous_ptt_ = false;
};

// The thread body: opens its own desktop connection, then scans every 45 ms plus the work
// until the display goes away.
[[noreturn]] void keyboard_poller(shell::Window main, shell::App app,
                                  std::shared_ptr<std::atomic<bool>> ptt_down,
                                  std::shared_ptr<Guarded<std::string>> ptt_key);

}  // namespace mewlark
