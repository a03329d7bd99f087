#pragma once
// The default speaker through libpulse's asynchronous API.
//
// The stream is asked for the sink's own rate, channel count and channel map.
// Sample formats the player does not write as they are come widened without
// loss and the server converts them back: 8-bit, A-law and mu-law sinks are
// fed 16-bit integers, 24-bit sinks 32-bit integers.
#include "ravlen/platform/audio_out.h"

namespace ravlen::platform::os {

class PulseAudioOut final : public AudioOut {
 public:
  Result<std::unique_ptr<OutputDevice>> default_output_device() override;
};

}  // namespace ravlen::platform::os
