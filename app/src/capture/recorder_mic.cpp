/*
 * Opens the default microphone on a thread of its own, mixes its input to mono floats and reports
 * on its health. start_mic_thread() gives each stream a generation number and waits for the
 * outcome of the opening. The platform's callbacks then fill the stream's own CaptureBuffer, which
 * the recorder empties, and update MicShared only while their generation is current. check_mic()
 * judges the stream from that shared state. The stream stays open until the stop sender in the
 * MicHandle is dropped.
 */
#include "capture/recorder_mic.h"

#include <algorithm>

#include "shell/clock_wait.h"
#include "ravlen/log.h"
#include "ravlen/platform/service.h"
#include "ravlen/thread.h"

namespace ravlen::recorder {
namespace {

using platform::SampleFormat;

// Averages each interleaved frame into one sample: stereo values 0.2 and 0.6 become 0.4.
template <typename T, typename Convert>
void mix_into_capture(const DataCallbackState& st, std::span<const T> data, Convert convert) {
  MicShared& shared = *st.shared;
  // A stream that has been replaced may still deliver audio. It goes to that stream's own buffer,
  // but must not make the new microphone look alive.
  if (shared.generation.load() == st.generation) {
    shared.last_audio_ms.store(shared.now_ms());
    shared.audio_seen.store(true);
  }
  // A channel count of 0 is treated as mono; otherwise the loop below would never advance.
  const size_t n = std::max<size_t>(st.channels, 1);
  std::lock_guard l(st.capture->mutex);
  std::vector<float>& out = st.capture->samples;
  for (size_t j = 0; j < data.size(); j += n) {
    // An incomplete last frame is averaged over the values it has: 5 values in stereo give three
    // samples, the last from one value.
    const size_t m = std::min(n, data.size() - j);
    float sum = 0;
    for (size_t i = 0; i < m; ++i) sum += convert(data[j + i]);
    out.push_back(sum / static_cast<float>(m));
  }
}

// The data callback for a sample format, or nothing for a format we refuse.
std::optional<platform::InputDataCallback> data_callback(SampleFormat format, DataCallbackState st) {
  // The tag only carries the sample type, so the untyped buffer can be viewed as a span of it. The
  // count is in single values, not frames. Each callback holds its own copy of the state, whose
  // shared pointers keep the buffer and MicShared alive as long as the stream may call.
  auto bind = [st = std::move(st)](auto fn, auto tag) -> platform::InputDataCallback {
    using T = decltype(tag);
    return [st, fn](const void* data, size_t count) { fn(st, std::span<const T>(static_cast<const T*>(data), count)); };
  };
  switch (format) {
    case SampleFormat::I16: return bind(on_input_i16, int16_t{});
    case SampleFormat::I32: return bind(on_input_i32, int32_t{});
    case SampleFormat::U8: return bind(on_input_u8, uint8_t{});
    case SampleFormat::U16: return bind(on_input_u16, uint16_t{});
    case SampleFormat::F32: return bind(on_input_f32, float{});
    case SampleFormat::F64: return bind(on_input_f64, double{});
    default: return std::nullopt;
  }
}

}  // namespace

std::string to_string(const MicStatus& status) {
  switch (status.kind) {
    case MicStatus::Kind::Ok: return "Ok";
    case MicStatus::Kind::Stalled: return "Stalled";
    case MicStatus::Kind::Error: break;
  }
  std::string out = "Error(\"";
  for (char c : status.text) {
    // Quotes and backslashes are escaped so that the text stays one quoted string: a"b becomes
    // Error("a\"b").
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\")";
}

MicShared::MicShared() : base(clock().now()) {}

uint64_t MicShared::now_ms() const {
  auto since = clock().now() - base;
  // A clock that reads earlier than base gives 0 instead of wrapping to a huge unsigned value.
  if (since.count() < 0) return 0;
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

void on_input_i16(const DataCallbackState& st, std::span<const int16_t> data) {
  // Full scale maps to -1.0 up to just below 1.0: -32768 gives -1.0 and 16384 gives 0.5.
  mix_into_capture(st, data, [](int16_t x) { return static_cast<float>(x) / 32'768.0f; });
}
void on_input_i32(const DataCallbackState& st, std::span<const int32_t> data) {
  mix_into_capture(st, data, [](int32_t x) { return static_cast<float>(static_cast<double>(x) / 2'147'483'648.0); });
}
void on_input_u8(const DataCallbackState& st, std::span<const uint8_t> data) {
  // Unsigned formats have silence at mid-scale: 128 gives 0, 0 gives -1.0 and 255 about 0.992.
  mix_into_capture(st, data, [](uint8_t x) { return (static_cast<float>(x) - 128.0f) / 128.0f; });
}
void on_input_u16(const DataCallbackState& st, std::span<const uint16_t> data) {
  mix_into_capture(st, data, [](uint16_t x) { return (static_cast<float>(x) - 32'768.0f) / 32'768.0f; });
}
void on_input_f32(const DataCallbackState& st, std::span<const float> data) {
  // Float input is neither scaled nor clamped, so values beyond 1.0 pass through.
  mix_into_capture(st, data, [](float x) { return x; });
}
void on_input_f64(const DataCallbackState& st, std::span<const double> data) {
  mix_into_capture(st, data, [](double x) { return static_cast<float>(x); });
}

void on_stream_error(const ErrorCallbackState& st, const platform::StreamError& error) {
  const std::string text = error.text();
  // The one diagnostic line without the "ravlen: " prefix.
  logf("microphone error: {}", text);
  // Every error is logged, but only a fatal one from the current stream is kept, where check_mic()
  // finds it.
  if (!platform::is_fatal(error.kind) || st.shared->generation.load() != st.generation) return;
  std::lock_guard l(st.shared->error_mutex);
  st.shared->stream_error = text;
}

Result<OpenStream> open_input_stream(const std::shared_ptr<MicShared>& shared, uint64_t generation) {
  auto device = platform::service<platform::AudioIn>().default_input_device();
  if (!device) return Error("no microphone found", device.error());
  if (!*device) return Error("no microphone found");

  auto config = (*device)->default_input_config();
  if (!config) return Error("microphone has no usable format", config.error());
  if (config->rate == 0) return Error("microphone has no usable format", Error("the device reports a rate of 0 Hz"));

  auto capture = std::make_shared<CaptureBuffer>();
  // Room for 30 s of mono at the device's rate, 1,440,000 samples at 48 kHz, so that the first
  // callbacks need not allocate.
  capture->samples.reserve(static_cast<size_t>(config->rate) * 30);

  auto on_data = data_callback(config->format, DataCallbackState{shared, capture, generation, config->channels});
  if (!on_data) return errorf("unsupported microphone sample format {}", platform::sample_format_name(config->format));
  ErrorCallbackState error_state{shared, generation};
  auto stream = (*device)->build_input_stream(
      *config, std::move(*on_data), [error_state](const platform::StreamError& e) { on_stream_error(error_state, e); });
  if (!stream) return stream.error();

  if (Status st = (*stream)->start(); !st) {
    stream->reset();
    return Error("start microphone", st.error());
  }
  return OpenStream{std::move(*stream), std::move(capture), config->rate};
}

void mic_thread_main(Sender<Result<MicOpened>> result, Receiver<std::monostate> stop,
                     std::shared_ptr<MicShared> shared, uint64_t generation) {
  auto opened = open_input_stream(shared, generation);
  if (!opened) {
    result.send(opened.error());
    return;
  }
  if (!result.send(MicOpened{opened->capture, opened->rate})) {
    // The opener gave up waiting: nobody will read this stream.
    return;
  }
  result.reset();
  // Nothing is ever sent on the stop queue; it closes when the recording ends.
  (void)stop.recv();
  const Instant began = clock().now();
  // The capture buffer outlives the stream through shared ownership, so samples already taken in
  // stay readable.
  opened->stream.reset();
  const double took = std::chrono::duration<double>(clock().now() - began).count();
  if (took > 1.0) logf("ravlen: microphone took {:.1f} s to close", took);
}

Result<MicHandle> start_mic_thread(const std::shared_ptr<MicShared>& shared) {
  auto [result_tx, result_rx] = channel<Result<MicOpened>>();
  auto [stop_tx, stop_rx] = channel<std::monostate>();
  // Raised before the state below is cleared, so that callbacks arriving later from an earlier
  // stream no longer match and leave the new values alone.
  const uint64_t generation = shared->generation.fetch_add(1) + 1;
  {
    std::lock_guard l(shared->error_mutex);
    shared->stream_error.reset();
  }
  shared->audio_seen.store(false);
  // Silence is counted from here, not from the last audio of an earlier recording.
  shared->last_audio_ms.store(shared->now_ms());
  shared->active.store(true);

  // A thread body must be copyable; the receiving end travels in a shared box.
  auto stop_box = std::make_shared<Receiver<std::monostate>>(std::move(stop_rx));
  auto thread = spawn_named("ravlen-mic", [result_tx = std::move(result_tx), stop_box, shared, generation]() mutable {
    mic_thread_main(std::move(result_tx), std::move(*stop_box), std::move(shared), generation);
  });
  if (!thread) {
    shared->active.store(false);
    return Error("start the microphone thread", thread.error());
  }
  thread->detach();

  Received<Result<MicOpened>> got = recv_by(result_rx, clock().now() + kMicOpenWait);
  // Returning drops both the result receiver and the stop sender. A microphone that opens after
  // this fails to deliver its result, and its thread closes the stream again.
  if (!got.ok()) {
    shared->active.store(false);
    log("ravlen: microphone did not open in 5s");
    return errorf("the microphone did not open in {} s", 5);
  }
  Result<MicOpened>& opened = *got.value;
  if (!opened) {
    shared->active.store(false);
    return opened.error();
  }
  // Opening may take seconds; restarting the count keeps that time from being taken for a stall.
  shared->last_audio_ms.store(shared->now_ms());
  return MicHandle{std::move(stop_tx), std::move(opened->capture), opened->rate};
}

MicStatus check_mic(MicShared& shared) {
  if (!shared.active.load()) return MicStatus::ok();
  {
    std::lock_guard l(shared.error_mutex);
    // A stored error wins over the silence check, since a failed stream usually falls silent too
    // and the error says more.
    if (shared.stream_error) return MicStatus::error(*shared.stream_error);
  }
  const uint64_t now = shared.now_ms();
  const uint64_t last = shared.last_audio_ms.load();
  // A callback may store a newer time between the two reads, making last greater than now; the
  // subtraction would then wrap and report a false stall.
  const uint64_t silence = now > last ? now - last : 0;
  // The limit depends on whether this stream has delivered audio yet, and silence exactly at the
  // limit still counts as Ok.
  const uint64_t limit = shared.audio_seen.load() ? kStallAfterAudioMs : kStallBeforeAudioMs;
  if (silence > limit) {
    logf("ravlen: microphone: no audio for {} ms (stream {})", silence, shared.generation.load());
    return MicStatus::stalled();
  }
  return MicStatus::ok();
}

}  // namespace ravlen::recorder
