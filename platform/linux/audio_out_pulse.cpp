#include "audio_out_pulse.h"

#include <cstring>
#include <optional>

#include "pulse_common.h"

namespace ravlen::platform::os {
namespace {

constexpr const char* kClientName = "Amber Pelican";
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

pa_sample_format_t to_pulse(SampleFormat f) {
  switch (f) {
    case SampleFormat::I16: return PA_SAMPLE_S16NE;
    case SampleFormat::I32: return PA_SAMPLE_S32NE;
    case SampleFormat::F32: return PA_SAMPLE_FLOAT32NE;
    default: return PA_SAMPLE_INVALID;
  }
}

class PulseOutputStream final : public OutputStream {
 public:
  PulseOutputStream(std::shared_ptr<PulseLoop> loop, OutputDataCallback on_data, OutputErrorCallback on_error)
      : loop_(std::move(loop)), on_data_(std::move(on_data)), on_error_(std::move(on_error)) {}

  ~PulseOutputStream() override {
    if (!stream_) return;
    PulseLock lock(*loop_);
    // Disconnecting fires the state callback once more: detach first.
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_write_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
  }

  Status connect(const std::string& sink, const pa_sample_spec& spec, const pa_channel_map* map) {
    PulseLock lock(*loop_);
    stream_ = pa_stream_new(loop_->context(), "Feedback sound", &spec, map);
    if (!stream_) return loop_->last_error();
    sample_bytes_ = pa_sample_size(&spec);
    frame_bytes_ = pa_frame_size(&spec);
    pa_stream_set_state_callback(stream_, &PulseOutputStream::on_state, this);
    pa_stream_set_write_callback(stream_, &PulseOutputStream::on_write, this);
    pa_buffer_attr attr;
    std::memset(&attr, 0xff, sizeof attr);  // every field "-1": the server's choice
    attr.tlength = static_cast<uint32_t>(pa_usec_to_bytes(kTargetLatencyUsec, &spec));
    // Corked until start(); the server still asks for the first buffer, so
    // the sound begins as soon as the stream is uncorked.
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY);
    if (pa_stream_connect_playback(stream_, sink.c_str(), &attr, flags, nullptr, nullptr) < 0) {
      return loop_->last_error();
    }
    return wait_stream_ready(*loop_, stream_);
  }

  Status start() override {
    PulseLock lock(*loop_);
    started_ = true;
    return uncork_stream(*loop_, stream_);
  }

 private:
  static void on_state(pa_stream* s, void* self) {
    auto* me = static_cast<PulseOutputStream*>(self);
    me->loop_->signal();
    if (pa_stream_get_state(s) != PA_STREAM_FAILED || !me->started_) return;
    const int code = pa_context_errno(pa_stream_get_context(s));
    StreamErrorKind kind = pulse_error_kind(code);
    if (!is_fatal(kind)) kind = StreamErrorKind::StreamInvalidated;
    me->on_error_(StreamError{kind, std::string(pa_strerror(code))});
  }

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

  std::shared_ptr<PulseLoop> loop_;
  OutputDataCallback on_data_;
  OutputErrorCallback on_error_;
  pa_stream* stream_ = nullptr;
  size_t sample_bytes_ = 1;
  size_t frame_bytes_ = 1;
  bool started_ = false;  // failures go to the error callback from now on
};

class PulseOutputDevice final : public OutputDevice {
 public:
  PulseOutputDevice(std::shared_ptr<PulseLoop> loop, std::string name, pa_sample_spec spec, pa_channel_map map)
      : loop_(std::move(loop)), name_(std::move(name)), spec_(spec), map_(map) {}

  std::string name() const override { return name_; }

  Result<OutputConfig> default_output_config() override {
    return OutputConfig{spec_.rate, spec_.channels, choose_format(spec_.format).ours};
  }

  Result<std::unique_ptr<OutputStream>> build_output_stream(const OutputConfig& config, OutputDataCallback on_data,
                                                            OutputErrorCallback on_error) override {
    pa_sample_spec spec{to_pulse(config.format), config.rate, static_cast<uint8_t>(config.channels)};
    if (spec.format == PA_SAMPLE_INVALID || config.channels > PA_CHANNELS_MAX || !pa_sample_spec_valid(&spec)) {
      return StreamError{StreamErrorKind::UnsupportedConfig, std::nullopt}.to_error();
    }
    const pa_channel_map* map = map_.channels == spec.channels ? &map_ : nullptr;
    auto stream = std::make_unique<PulseOutputStream>(loop_, std::move(on_data), std::move(on_error));
    if (Status st = stream->connect(name_, spec, map); !st) return st.error();
    return std::unique_ptr<OutputStream>(std::move(stream));
  }

 private:
  std::shared_ptr<PulseLoop> loop_;
  std::string name_;
  pa_sample_spec spec_;
  pa_channel_map map_;
};

}  // namespace

Result<std::unique_ptr<OutputDevice>> PulseAudioOut::default_output_device() {
  auto loop = PulseLoop::connect(kClientName);
  if (!loop) return loop.error();
  auto sink = default_device_info(**loop, PulseDeviceKind::Sink);
  if (!sink) return sink.error();
  if (!*sink) return std::unique_ptr<OutputDevice>();
  return std::unique_ptr<OutputDevice>(
      std::make_unique<PulseOutputDevice>(std::move(*loop), (*sink)->name, (*sink)->spec, (*sink)->map));
}

}  // namespace ravlen::platform::os
