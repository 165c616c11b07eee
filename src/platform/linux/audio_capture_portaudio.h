#pragma once
// PortAudio's side of capture, for tests that name a device by its index.
#include <memory>

#include "platform/audio_capture.h"

namespace platform::audio {

// The device PortAudio lists at `index`; an index that lists none (a device that has gone) gives
// a device whose calls answer errors.
base::Result<std::unique_ptr<InputDevice>> portaudio_input_device(int index);

}  // namespace platform::audio
