/*
 * Captures sound from the default source and hands it to a callback as counted samples.
 * PulseInputDevice turns the source's own rate, channels and format into an InputConfig, and
 * build_input_stream() makes a PulseInputStream from the config it is given. connect() has to come
 * before start(), as it sets the sample size and opens the stream. From then on on_read() empties
 * the server's queue, throwing the data away until the stream has been started.
 */
#include "audio_in_pulse.h"

#include <vector>

#include "pulse_common.h"

namespace ravlen::platform::os {
namespace {

// Callbacks come about every 15 ms.
constexpr pa_usec_t kFragmentUsec = 15'000;

// The format we ask the server for, given the source's own.
struct FormatChoice {
  pa_sample_format_t pulse;
  SampleFormat ours;
};

// nullopt for a format not listed makes default_input_config() fail with the format's name, before
// a stream is opened.
std::optional<FormatChoice> choose_format(pa_sample_format_t f) {
  switch (f) {
    case PA_SAMPLE_U8:
      return FormatChoice{PA_SAMPLE_U8, SampleFormat::U8};
    case PA_SAMPLE_S16LE:
    case PA_SAMPLE_S16BE:
    case PA_SAMPLE_ALAW:
    case PA_SAMPLE_ULAW:
      return FormatChoice{PA_SAMPLE_S16NE, SampleFormat::I16};
    case PA_SAMPLE_S32LE:
    case PA_SAMPLE_S32BE:
    case PA_SAMPLE_S24LE:
    case PA_SAMPLE_S24BE:
    case PA_SAMPLE_S24_32LE:
    case PA_SAMPLE_S24_32BE:
      return FormatChoice{PA_SAMPLE_S32NE, SampleFormat::I32};
    case PA_SAMPLE_FLOAT32LE:
    case PA_SAMPLE_FLOAT32BE:
      return FormatChoice{PA_SAMPLE_FLOAT32NE, SampleFormat::F32};
    default:
      return std::nullopt;
  }
}

class PulseInputStream final : public InputStream {
 public:
  PulseInputStream(std::shared_ptr<PulseLoop> loop, InputDataCallback on_data, InputErrorCallback on_error)
      : on_data_(std::move(on_data)), stream_(std::move(loop), std::move(on_error)) {}

  Status connect(const std::string& source, const pa_sample_spec& spec, const pa_channel_map* map) {
    // Bytes of one sample of one channel, not of a frame: for 16-bit stereo it is 2, so 2880 bytes
    // reach the callback as a count of 1440.
    sample_bytes_ = pa_sample_size(&spec);
    pa_buffer_attr buffer = server_buffer_attr();
    // For 16-bit stereo at 48000 Hz, 15 ms are 720 frames of 4 bytes, so fragsize is 2880.
    buffer.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(kFragmentUsec, &spec));
    // Bound to this device: when it goes away the stream fails instead of
    // silently moving to another source.
    return stream_.open({.name = "Dictation",
                         .kind = PulseDeviceKind::Source,
                         .device = source,
                         .spec = spec,
                         .map = map,
                         .buffer = buffer,
                         .flags = PA_STREAM_DONT_MOVE,
                         .on_data = &PulseInputStream::on_read,
                         .data_target = this});
  }

  Status start() override { return stream_.start(); }

 private:
  static void on_read(pa_stream* s, size_t, void* self) {
    auto* me = static_cast<PulseInputStream*>(self);
    const bool started = me->stream_.started();  // data goes to the callback from start() on
    while (pa_stream_readable_size(s) > 0) {
      const void* data = nullptr;
      size_t bytes = 0;
      // Zero bytes means the queue is empty; nothing was peeked then, so pa_stream_drop() must not
      // be called.
      if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0) return;
      const size_t count = bytes / me->sample_bytes_;
      if (data) {
        if (started) me->on_data_(data, count);
      } else if (started) {
        // A hole in the stream is silence.
        me->silence_.assign(bytes, 0);
        me->on_data_(me->silence_.data(), count);
      }
      // Needed for holes and for discarded data too: without it the next peek returns the same
      // fragment and the loop does not end.
      pa_stream_drop(s);
    }
  }

  InputDataCallback on_data_;
  size_t sample_bytes_ = 1;
  std::vector<uint8_t> silence_;
  PulseStream stream_;  // last: closed first, before what its callbacks use goes
};

class PulseInputDevice final : public InputDevice {
 public:
  explicit PulseInputDevice(PulseDevice device) : device_(std::move(device)) {}

  std::string name() const override { return device_.info.name; }

  Result<InputConfig> default_input_config() override {
    const pa_sample_format_t format = device_.info.spec.format;
    auto choice = choose_format(format);
    if (!choice) {
      // libpulse gives a null name for an invalid format, and null must not reach the formatter.
      const char* n = pa_sample_format_to_string(format);
      return Error(fmt::format("the device's sample format {} cannot be captured", n ? n : "(unknown)"));
    }
    return InputConfig{device_.info.spec.rate, device_.info.spec.channels, choice->ours};
  }

  Result<std::unique_ptr<InputStream>> build_input_stream(const InputConfig& config, InputDataCallback on_data,
                                                          InputErrorCallback on_error) override {
    return build_stream_as<InputStream, PulseInputStream>(device_, config, std::move(on_data), std::move(on_error));
  }

 private:
  PulseDevice device_;
};

}  // namespace

Result<std::unique_ptr<InputDevice>> PulseAudioIn::default_input_device() {
  return default_device_as<InputDevice, PulseInputDevice>(PulseDeviceKind::Source);
}

}  // namespace ravlen::platform::os
