#pragma once
// The microphone input stream of one recording: each opening runs on its own
// thread "ravlen-mic", mixes every captured frame down to one float sample at
// the device's rate into a capture buffer, and keeps the health of the stream
// (when audio last arrived, whether a fatal error was reported) in MicShared.
//
// Every opening gets a new stream, a new capture buffer and a new generation
// number; callbacks of an older stream, still closing, cannot touch the state
// of the current one.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "ravlen/channel.h"
#include "ravlen/clock.h"
#include "ravlen/error.h"
#include "ravlen/platform/audio_in.h"

namespace ravlen::recorder {

inline constexpr Duration kMicOpenWait = std::chrono::seconds(5);
inline constexpr uint64_t kStallAfterAudioMs = 1'500;
inline constexpr uint64_t kStallBeforeAudioMs = 4'000;

// The watchdog's verdict.
struct MicStatus {
  enum class Kind { Ok, Stalled, Error };
  Kind kind = Kind::Ok;
  std::string text;  // the stream's error, for Error

  static MicStatus ok() { return {}; }
  static MicStatus stalled() { return {Kind::Stalled, {}}; }
  static MicStatus error(std::string text) { return {Kind::Error, std::move(text)}; }
  bool operator==(const MicStatus&) const = default;
};

// "Ok", "Stalled" or Error("the text") as written into diagnostic lines.
std::string to_string(const MicStatus& status);

// State shared by the recorder, the dictation thread, every microphone thread
// and every stream callback, for the life of the Recorder. Times are whole
// milliseconds since `base`.
struct MicShared {
  MicShared();
  uint64_t now_ms() const;

  const Instant base;
  std::atomic<uint64_t> last_audio_ms{0};
  std::atomic<uint64_t> generation{0};
  std::atomic<bool> active{false};
  std::atomic<bool> audio_seen{false};
  std::mutex error_mutex;
  std::optional<std::string> stream_error;  // under error_mutex
};

// Mono samples at the device's rate, filled by the data callback of one stream.
struct CaptureBuffer {
  std::mutex mutex;
  std::vector<float> samples;
};

// What a successful opening hands to the recorder. Dropping `stop` closes the stream.
struct MicHandle {
  Sender<std::monostate> stop;
  std::shared_ptr<CaptureBuffer> capture;
  uint32_t rate = 0;
};

// What the microphone thread reports to its opener.
struct MicOpened {
  std::shared_ptr<CaptureBuffer> capture;
  uint32_t rate = 0;
};

struct OpenStream {
  std::unique_ptr<platform::InputStream> stream;
  std::shared_ptr<CaptureBuffer> capture;
  uint32_t rate = 0;
};

// State bound into the data callback and the error callback of stream g.
struct DataCallbackState {
  std::shared_ptr<MicShared> shared;
  std::shared_ptr<CaptureBuffer> capture;
  uint64_t generation = 0;
  uint16_t channels = 1;
};
struct ErrorCallbackState {
  std::shared_ptr<MicShared> shared;
  uint64_t generation = 0;
};

// Opens the default microphone for a new recording: starts "ravlen-mic" and
// waits up to 5 s for the stream to be running.
Result<MicHandle> start_mic_thread(const std::shared_ptr<MicShared>& shared);

// Body of "ravlen-mic": opens the stream, reports, then keeps it open until
// the stop queue closes.
void mic_thread_main(Sender<Result<MicOpened>> result, Receiver<std::monostate> stop,
                     std::shared_ptr<MicShared> shared, uint64_t generation);

// Builds and starts the input stream of opening g on the default device.
Result<OpenStream> open_input_stream(const std::shared_ptr<MicShared>& shared, uint64_t generation);

// Data callbacks: mix each frame of interleaved samples to one value.
void on_input_i16(const DataCallbackState& st, std::span<const int16_t> data);
void on_input_i32(const DataCallbackState& st, std::span<const int32_t> data);
void on_input_u8(const DataCallbackState& st, std::span<const uint8_t> data);
void on_input_u16(const DataCallbackState& st, std::span<const uint16_t> data);
void on_input_f32(const DataCallbackState& st, std::span<const float> data);
void on_input_f64(const DataCallbackState& st, std::span<const double> data);

// Error callback: logs the error and keeps a fatal one of the current stream.
void on_stream_error(const ErrorCallbackState& st, const platform::StreamError& error);

// The watchdog: Ok between recordings; Error while a fatal stream error is
// stored; Stalled when no audio came for 1.5 s (4 s before the first callback).
MicStatus check_mic(MicShared& shared);

}  // namespace ravlen::recorder
