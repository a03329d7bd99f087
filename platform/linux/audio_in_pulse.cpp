#include "audio_in_pulse.h"

#include <cstring>
#include <mutex>
#include <vector>

#include "pulse_common.h"

namespace ravlen::platform::os {
namespace {

constexpr const char* kClientName = "Amber Pelican";
// Callbacks come about every 15 ms.
constexpr pa_usec_t kFragmentUsec = 15'000;

// The format we ask the server for, given the source's own.
struct FormatChoice {
  pa_sample_format_t pulse;
  SampleFormat ours;
};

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

pa_sample_format_t to_pulse(SampleFormat f) {
  switch (f) {
    case SampleFormat::U8: return PA_SAMPLE_U8;
    case SampleFormat::I16: return PA_SAMPLE_S16NE;
    case SampleFormat::I32: return PA_SAMPLE_S32NE;
    case SampleFormat::F32: return PA_SAMPLE_FLOAT32NE;
    default: return PA_SAMPLE_INVALID;
  }
}

class PulseInputStream final : public InputStream {
 public:
  PulseInputStream(std::shared_ptr<PulseLoop> loop, InputDataCallback on_data, InputErrorCallback on_error)
      : loop_(std::move(loop)), on_data_(std::move(on_data)), on_error_(std::move(on_error)) {}

  ~PulseInputStream() override {
    if (!stream_) return;
    PulseLock lock(*loop_);
    // Disconnecting fires the state callback once more: detach first.
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
  }

  Status connect(const std::string& source, const pa_sample_spec& spec, const pa_channel_map* map) {
    PulseLock lock(*loop_);
    stream_ = pa_stream_new(loop_->context(), "Dictation", &spec, map);
    if (!stream_) return loop_->last_error();
    pa_stream_set_state_callback(stream_, &PulseInputStream::on_state, this);
    pa_stream_set_read_callback(stream_, &PulseInputStream::on_read, this);
    sample_bytes_ = pa_sample_size(&spec);
    pa_buffer_attr attr;
    std::memset(&attr, 0xff, sizeof attr);  // every field "-1": the server's choice
    attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(kFragmentUsec, &spec));
    // Bound to this device: when it goes away the stream fails instead of
    // silently moving to another source.
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY |
                                                      PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_record(stream_, source.c_str(), &attr, flags) < 0) return loop_->last_error();
    return wait_stream_ready(*loop_, stream_);
  }

  Status start() override {
    PulseLock lock(*loop_);
    ready_ = true;
    return uncork_stream(*loop_, stream_);
  }

 private:
  static void on_state(pa_stream* s, void* self) {
    auto* me = static_cast<PulseInputStream*>(self);
    me->loop_->signal();
    if (pa_stream_get_state(s) != PA_STREAM_FAILED || !me->ready_) return;
    // A failed stream delivers nothing more, whatever libpulse calls the cause.
    const int code = pa_context_errno(pa_stream_get_context(s));
    StreamErrorKind kind = pulse_error_kind(code);
    if (!is_fatal(kind)) kind = StreamErrorKind::StreamInvalidated;
    me->on_error_(StreamError{kind, std::string(pa_strerror(code))});
  }

  static void on_read(pa_stream* s, size_t, void* self) {
    auto* me = static_cast<PulseInputStream*>(self);
    while (pa_stream_readable_size(s) > 0) {
      const void* data = nullptr;
      size_t bytes = 0;
      if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0) return;
      const size_t count = bytes / me->sample_bytes_;
      if (data) {
        if (me->ready_) me->on_data_(data, count);
      } else if (me->ready_) {
        // A hole in the stream is silence.
        me->silence_.assign(bytes, 0);
        me->on_data_(me->silence_.data(), count);
      }
      pa_stream_drop(s);
    }
  }

  std::shared_ptr<PulseLoop> loop_;
  InputDataCallback on_data_;
  InputErrorCallback on_error_;
  pa_stream* stream_ = nullptr;
  size_t sample_bytes_ = 1;
  bool ready_ = false;      // started: data and failures go to the callbacks
  std::vector<uint8_t> silence_;
};

class PulseInputDevice final : public InputDevice {
 public:
  PulseInputDevice(std::shared_ptr<PulseLoop> loop, std::string name, pa_sample_spec spec, pa_channel_map map)
      : loop_(std::move(loop)), name_(std::move(name)), spec_(spec), map_(map) {}

  std::string name() const override { return name_; }

  Result<InputConfig> default_input_config() override {
    auto choice = choose_format(spec_.format);
    if (!choice) {
      const char* n = pa_sample_format_to_string(spec_.format);
      return Error(fmt::format("the device's sample format {} cannot be captured", n ? n : "(unknown)"));
    }
    return InputConfig{spec_.rate, spec_.channels, choice->ours};
  }

  Result<std::unique_ptr<InputStream>> build_input_stream(const InputConfig& config, InputDataCallback on_data,
                                                          InputErrorCallback on_error) override {
    pa_sample_spec spec{to_pulse(config.format), config.rate, static_cast<uint8_t>(config.channels)};
    if (spec.format == PA_SAMPLE_INVALID || !pa_sample_spec_valid(&spec)) {
      return StreamError{StreamErrorKind::UnsupportedConfig, std::nullopt}.to_error();
    }
    const pa_channel_map* map = map_.channels == spec.channels ? &map_ : nullptr;
    auto stream = std::make_unique<PulseInputStream>(loop_, std::move(on_data), std::move(on_error));
    if (Status st = stream->connect(name_, spec, map); !st) return st.error();
    return std::unique_ptr<InputStream>(std::move(stream));
  }

 private:
  std::shared_ptr<PulseLoop> loop_;
  std::string name_;
  pa_sample_spec spec_;
  pa_channel_map map_;
};

}  // namespace

Result<std::unique_ptr<InputDevice>> PulseAudioIn::default_input_device() {
  auto loop = PulseLoop::connect(kClientName);
  if (!loop) return loop.error();
  auto source = default_device_info(**loop, PulseDeviceKind::Source);
  if (!source) return source.error();
  if (!*source) return std::unique_ptr<InputDevice>();
  return std::unique_ptr<InputDevice>(
      std::make_unique<PulseInputDevice>(std::move(*loop), (*source)->name, (*source)->spec, (*source)->map));
}

}  // namespace ravlen::platform::os
