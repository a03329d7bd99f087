#pragma once
// The default microphone through libpulse's asynchronous API.
//
// Sample formats: the stream is asked for the source's own rate, channel
// count and channel map, and for the source's sample format in the machine's
// byte order. Formats our callbacks do not take as they are come widened
// without loss: 24-bit and 24-in-32-bit samples as 32-bit integers, A-law and
// mu-law as 16-bit integers.
#include "ravlen/platform/audio_in.h"

namespace ravlen::platform::os {

class PulseAudioIn final : public AudioIn {
 public:
  Result<std::unique_ptr<InputDevice>> default_input_device() override;
};

}  // namespace ravlen::platform::os
