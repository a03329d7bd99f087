#pragma once
// What capture and playback share of libpulse: a threaded main loop with a
// context connected to the user's sound server (PulseAudio, or PipeWire's
// pulse server), its locking, and the mapping of libpulse's errors.
#include <pulse/pulseaudio.h>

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

// With the lock held: waits until a connecting stream is ready; the
// context's error when it failed.
Status wait_stream_ready(PulseLoop& loop, pa_stream* stream);

// With the lock held: uncorks the stream and waits for the server's answer.
Status uncork_stream(PulseLoop& loop, pa_stream* stream);

}  // namespace ravlen::platform::os
