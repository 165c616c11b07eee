#pragma once
// Virtual-key codes read from an X key map by physical key position (evdev keycodes), so the
// result does not depend on the keyboard layout.
#include <array>
#include <cstdint>

#include "platform/desktop.h"

namespace platform {

// A 256-bit X key map (bit n set: keycode n is down) to held virtual keys.
void key_states_from_keymap(const std::array<uint8_t, 32>& keymap, KeyStates& down);

// The first keycode behind a virtual key, 0 when none is mapped.
uint8_t keycode_for_vk(uint8_t vk);

}  // namespace platform
