#pragma once
// Audio output: the default output device, fed interleaved frames in the
// device's own sample format, rate and channel count.
//
// The order of use: find the default output device, read its default output
// configuration, build a stream for that configuration with a data callback
// and an error callback, start it, and stop it by destroying it. Both
// callbacks run on the audio layer's own playback thread.
//
// Sample formats and stream errors are the ones of audio input.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "ravlen/error.h"
#include "ravlen/platform/audio_in.h"

namespace ravlen::platform {

struct OutputConfig {
  uint32_t rate = 0;      // Hz
  uint16_t channels = 0;  // interleaved channels per frame
  SampleFormat format = SampleFormat::F32;
};

// Fills one buffer of interleaved samples in the configured format, in the
// machine's byte order: `count` samples (not frames) at `data`. Every sample
// must be written.
using OutputDataCallback = std::function<void(void* data, size_t count)>;
using OutputErrorCallback = std::function<void(const StreamError&)>;

// A built output stream; destroying it stops playback at once.
class OutputStream {
 public:
  virtual ~OutputStream() = default;
  // Starts asking the data callback for audio.
  virtual Status start() = 0;
};

class OutputDevice {
 public:
  virtual ~OutputDevice() = default;
  virtual std::string name() const = 0;
  virtual Result<OutputConfig> default_output_config() = 0;
  // Builds a stream for the configuration with the layer's default buffer
  // size; nothing is heard before start().
  virtual Result<std::unique_ptr<OutputStream>> build_output_stream(const OutputConfig& config,
                                                                    OutputDataCallback on_data,
                                                                    OutputErrorCallback on_error) = 0;
};

class AudioOut {
 public:
  virtual ~AudioOut() = default;
  // The default output device; null when there is none, an error when the
  // audio system could not be reached (with the kind of the failure).
  virtual Result<std::unique_ptr<OutputDevice>> default_output_device() = 0;
};

}  // namespace ravlen::platform
