#include "audio_out_pulse.h"

#include "pulse_common.h"

namespace ravlen::platform::os {
namespace {

// How far ahead of the speaker the stream is kept filled. The server splits
// it between its own device buffer (about a third) and the stream's queue, so
// a stream dropped shortly after its last sound still played all of it, and
// a player thread that is late for a while does not leave a gap.
constexpr pa_usec_t kTargetLatencyUsec = 100'000;

struct FormatChoice {
  pa_sample_format_t pulse;
  SampleFormat ours;
};

FormatChoice choose_format(pa_sample_format_t f) {
  switch (f) {
    case PA_SAMPLE_U8:
    case PA_SAMPLE_ALAW:
    case PA_SAMPLE_ULAW:
    case PA_SAMPLE_S16LE:
    case PA_SAMPLE_S16BE:
      return {PA_SAMPLE_S16NE, SampleFormat::I16};
    case PA_SAMPLE_S32LE:
    case PA_SAMPLE_S32BE:
    case PA_SAMPLE_S24LE:
    case PA_SAMPLE_S24BE:
    case PA_SAMPLE_S24_32LE:
    case PA_SAMPLE_S24_32BE:
      return {PA_SAMPLE_S32NE, SampleFormat::I32};
    default:
      return {PA_SAMPLE_FLOAT32NE, SampleFormat::F32};
  }
}

class PulseOutputStream final : public OutputStream {
 public:
  PulseOutputStream(std::shared_ptr<PulseLoop> loop, OutputDataCallback on_data, OutputErrorCallback on_error)
      : on_data_(std::move(on_data)), stream_(std::move(loop), std::move(on_error)) {}

  Status connect(const std::string& sink, const pa_sample_spec& spec, const pa_channel_map* map) {
    sample_bytes_ = pa_sample_size(&spec);
    frame_bytes_ = pa_frame_size(&spec);
    pa_buffer_attr buffer = server_buffer_attr();
    buffer.tlength = static_cast<uint32_t>(pa_usec_to_bytes(kTargetLatencyUsec, &spec));
    // Corked until start(); the server still asks for the first buffer, so
    // the sound begins as soon as the stream is uncorked.
    return stream_.open({.name = "Feedback sound",
                         .kind = PulseDeviceKind::Sink,
                         .device = sink,
                         .spec = spec,
                         .map = map,
                         .buffer = buffer,
                         .flags = PA_STREAM_NOFLAGS,
                         .on_data = &PulseOutputStream::on_write,
                         .data_target = this});
  }

  Status start() override { return stream_.start(); }

 private:
  // Runs on the loop's thread with its lock held.
  static void on_write(pa_stream* s, size_t requested, void* self) {
    auto* me = static_cast<PulseOutputStream*>(self);
    while (requested >= me->frame_bytes_) {
      void* data = nullptr;
      size_t bytes = requested;
      if (pa_stream_begin_write(s, &data, &bytes) < 0 || !data) return;
      bytes -= bytes % me->frame_bytes_;
      if (bytes == 0) {
        pa_stream_cancel_write(s);
        return;
      }
      me->on_data_(data, bytes / me->sample_bytes_);
      if (pa_stream_write(s, data, bytes, nullptr, 0, PA_SEEK_RELATIVE) < 0) return;
      requested -= bytes;
    }
  }

  OutputDataCallback on_data_;
  size_t sample_bytes_ = 1;
  size_t frame_bytes_ = 1;
  PulseStream stream_;  // last: closed first, before what its callbacks use goes
};

class PulseOutputDevice final : public OutputDevice {
 public:
  explicit PulseOutputDevice(PulseDevice device) : device_(std::move(device)) {}

  std::string name() const override { return device_.info.name; }

  Result<OutputConfig> default_output_config() override {
    const pa_sample_spec& spec = device_.info.spec;
    return OutputConfig{spec.rate, spec.channels, choose_format(spec.format).ours};
  }

  Result<std::unique_ptr<OutputStream>> build_output_stream(const OutputConfig& config, OutputDataCallback on_data,
                                                            OutputErrorCallback on_error) override {
    // The player writes 16-bit, 32-bit and float samples only.
    if (config.format == SampleFormat::U8) {
      return StreamError{StreamErrorKind::UnsupportedConfig, std::nullopt}.to_error();
    }
    return build_stream_as<OutputStream, PulseOutputStream>(device_, config, std::move(on_data), std::move(on_error));
  }

 private:
  PulseDevice device_;
};

}  // namespace

Result<std::unique_ptr<OutputDevice>> PulseAudioOut::default_output_device() {
  return default_device_as<OutputDevice, PulseOutputDevice>(PulseDeviceKind::Sink);
}

}  // namespace ravlen::platform::os
