#pragma once
// What capture and playback share of libpulse: a threaded main loop with a
// context connected to the user's sound server (PulseAudio, or PipeWire's
// pulse server), its locking, the mapping of libpulse's errors and formats,
// the default device, and a stream's life from creation to teardown.
#include <pulse/pulseaudio.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ravlen/error.h"
#include "ravlen/platform/audio_in.h"

namespace ravlen::platform::os {

// The kind of audio failure behind a libpulse error code.
StreamErrorKind pulse_error_kind(int code);
// libpulse's text for the code, as an Error tagged with its kind.
Error pulse_error(int code);

// A threaded main loop and one context, ready when connect() returns. Shared
// by the streams made on it; the last owner stops the loop. Never destroy it
// on the loop's own thread (from a callback).
class PulseLoop {
 public:
  // Starts the loop and connects to the server named by the environment
  // (PULSE_SERVER) or the default one, never spawning a server.
  static Result<std::shared_ptr<PulseLoop>> connect(std::string_view client_name);
  ~PulseLoop();
  PulseLoop(const PulseLoop&) = delete;
  PulseLoop& operator=(const PulseLoop&) = delete;

  pa_threaded_mainloop* mainloop() const { return loop_; }
  pa_context* context() const { return context_; }

  // The loop's lock; callbacks run with it held.
  void lock() { pa_threaded_mainloop_lock(loop_); }
  void unlock() { pa_threaded_mainloop_unlock(loop_); }
  // With the lock held: sleeps until a callback calls signal().
  void wait() { pa_threaded_mainloop_wait(loop_); }
  void signal() { pa_threaded_mainloop_signal(loop_, 0); }
  // With the lock held: waits until the operation is done, then releases it.
  // False when it was cancelled (the connection broke).
  bool finish(pa_operation* op);

  // The context's latest error.
  Error last_error() const { return pulse_error(pa_context_errno(context_)); }

 private:
  PulseLoop() = default;
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  bool started_ = false;
};

// Holds the loop's lock for a scope.
class PulseLock {
 public:
  explicit PulseLock(PulseLoop& loop) : loop_(loop) { loop_.lock(); }
  ~PulseLock() { loop_.unlock(); }
  PulseLock(const PulseLock&) = delete;
  PulseLock& operator=(const PulseLock&) = delete;

 private:
  PulseLoop& loop_;
};

// A sink or source as the server describes it.
struct PulseDeviceInfo {
  std::string name;
  pa_sample_spec spec{};
  pa_channel_map map{};
};

enum class PulseDeviceKind { Sink, Source };

// The server's default sink or source; none when the server has none. Takes
// the loop's lock.
Result<std::optional<PulseDeviceInfo>> default_device_info(PulseLoop& loop, PulseDeviceKind kind);

// Our sample format in the machine's byte order; PA_SAMPLE_INVALID for the
// formats libpulse has no match for.
pa_sample_format_t to_pulse(SampleFormat f);

// A loop connected for one device: the default sink or source.
struct PulseDevice {
  std::shared_ptr<PulseLoop> loop;
  PulseDeviceInfo info;

  // The sample spec of a stream with this rate, channel count and format;
  // an UnsupportedConfig error when libpulse cannot make such a stream.
  Result<pa_sample_spec> stream_spec(uint32_t rate, uint16_t channels, SampleFormat format) const;
  // The device's own channel map when the stream has its channel count,
  // else none (the server's default map).
  const pa_channel_map* channel_map(const pa_sample_spec& spec) const;
};

// Connects a loop and finds the server's default sink or source; none when
// the server has none.
Result<std::optional<PulseDevice>> open_default_device(PulseDeviceKind kind);

// The default sink or source as a `Device` (made from a PulseDevice) behind
// its interface `Base`; null when the server has none.
template <typename Base, typename Device>
Result<std::unique_ptr<Base>> default_device_as(PulseDeviceKind kind) {
  auto device = open_default_device(kind);
  if (!device) return device.error();
  if (!*device) return std::unique_ptr<Base>();
  return std::unique_ptr<Base>(std::make_unique<Device>(std::move(**device)));
}

// Builds a `Stream` (made from the loop and the callbacks, then connected to
// the device) behind its interface `Base`, after checking that libpulse can
// make a stream of this configuration.
template <typename Base, typename Stream, typename Config, typename DataCallback>
Result<std::unique_ptr<Base>> build_stream_as(const PulseDevice& device, const Config& config, DataCallback on_data,
                                              InputErrorCallback on_error) {
  auto spec = device.stream_spec(config.rate, config.channels, config.format);
  if (!spec) return spec.error();
  auto stream = std::make_unique<Stream>(device.loop, std::move(on_data), std::move(on_error));
  if (Status st = stream->connect(device.info.name, *spec, device.channel_map(*spec)); !st) return st.error();
  return std::unique_ptr<Base>(std::move(stream));
}

// A buffer size for a stream: every field "-1", the server's choice.
pa_buffer_attr server_buffer_attr();

// How to open a stream: recording from a source or playing to a sink.
struct PulseStreamSetup {
  const char* name;  // as the server shows the stream
  PulseDeviceKind kind;
  const std::string& device;
  const pa_sample_spec& spec;
  const pa_channel_map* map;  // none: the server's default
  pa_buffer_attr buffer;
  pa_stream_flags_t flags;  // beyond starting corked and adjusting latency
  // Runs on the loop's thread, with its lock held, when a record stream has
  // data or a playback stream wants some.
  pa_stream_request_cb_t on_data;
  void* data_target;
};

// One stream on a loop, from creation to teardown. It starts corked: nothing
// flows before start(). From then on a failure of the stream goes to the
// error callback, once, on the loop's thread. Destroying it detaches every
// callback and disconnects the stream; after that no callback runs.
class PulseStream {
 public:
  PulseStream(std::shared_ptr<PulseLoop> loop, InputErrorCallback on_error)
      : loop_(std::move(loop)), on_error_(std::move(on_error)) {}
  ~PulseStream();
  PulseStream(const PulseStream&) = delete;
  PulseStream& operator=(const PulseStream&) = delete;

  // Makes and connects the stream and waits until it is ready.
  Status open(const PulseStreamSetup& setup);
  // Uncorks the stream and waits for the server's answer.
  Status start();
  // Whether start() was called; with the loop's lock held (in callbacks).
  bool started() const { return started_; }

 private:
  static void on_state(pa_stream* s, void* self);

  std::shared_ptr<PulseLoop> loop_;
  InputErrorCallback on_error_;
  pa_stream* stream_ = nullptr;
  bool started_ = false;
};

}  // namespace ravlen::platform::os
