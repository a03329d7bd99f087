#pragma once
// Audio input: the default microphone as a stream of interleaved frames in
// the device's own sample format, rate and channel count.
//
// The order of use: find the default input device, read its default input
// configuration, build a stream for that configuration with a data callback
// and an error callback, start it, and close it by destroying it. Both
// callbacks run on the audio layer's own capture thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ravlen/error.h"

namespace ravlen::platform {

enum class SampleFormat : uint8_t {
  I8, I16, I24, I32, I64,
  U8, U16, U24, U32, U64,
  F32, F64,
  DsdU8, DsdU16, DsdU32,
};

// The short upper-case name of a format ("I24", "F32", "DsdU8").
inline std::string_view sample_format_name(SampleFormat f) {
  constexpr std::string_view names[] = {"I8",  "I16", "I24", "I32", "I64",   "U8",     "U16",    "U24",
                                        "U32", "U64", "F32", "F64", "DsdU8", "DsdU16", "DsdU32"};
  return names[static_cast<size_t>(f)];
}

struct InputConfig {
  uint32_t rate = 0;      // Hz
  uint16_t channels = 0;  // interleaved channels per frame
  SampleFormat format = SampleFormat::F32;
};

enum class StreamErrorKind : uint8_t {
  // Fatal: the stream will not deliver any more.
  DeviceNotAvailable,
  HostUnavailable,
  PermissionDenied,
  StreamInvalidated,
  // Not fatal: the stream goes on.
  DeviceBusy,
  DeviceChanged,
  InvalidInput,
  RealtimeDenied,
  ResourceExhausted,
  UnsupportedConfig,
  UnsupportedOperation,
  Xrun,
  Backend,
  Other,
};

inline bool is_fatal(StreamErrorKind kind) { return kind <= StreamErrorKind::StreamInvalidated; }

// The standard description of a kind, used when an error carries no message.
inline std::string_view describe(StreamErrorKind kind) {
  switch (kind) {
    case StreamErrorKind::DeviceNotAvailable:
      return "The requested audio device is not available. It may have been disconnected.";
    case StreamErrorKind::HostUnavailable:
      return "The requested audio host is not available. The subsystem or daemon may not be installed or running.";
    case StreamErrorKind::PermissionDenied:
      return "Permission denied. Grant the required access and retry.";
    case StreamErrorKind::StreamInvalidated:
      return "The stream configuration is no longer valid and must be rebuilt.";
    case StreamErrorKind::DeviceBusy:
      return "The audio device is busy.";
    case StreamErrorKind::DeviceChanged:
      return "The audio device changed.";
    case StreamErrorKind::InvalidInput:
      return "Invalid input.";
    case StreamErrorKind::RealtimeDenied:
      return "Real-time scheduling was refused.";
    case StreamErrorKind::ResourceExhausted:
      return "The audio system ran out of resources.";
    case StreamErrorKind::UnsupportedConfig:
      return "The stream configuration is not supported.";
    case StreamErrorKind::UnsupportedOperation:
      return "The operation is not supported.";
    case StreamErrorKind::Xrun:
      return "The stream's buffer overran or ran empty.";
    case StreamErrorKind::Backend:
      return "The audio system reported an error.";
    case StreamErrorKind::Other:
      break;
  }
  return "An audio error occurred.";
}

// The tag to look for in an error's cause chain when the system refused access
// to the microphone.
inline constexpr std::string_view kAudioPermissionDenied = "audio:permission_denied";

// The kind tag carried by an Error of this kind ("audio:permission_denied").
inline std::string_view error_kind_tag(StreamErrorKind kind) {
  constexpr std::string_view tags[] = {
      "audio:device_not_available", "audio:host_unavailable", kAudioPermissionDenied,
      "audio:stream_invalidated",   "audio:device_busy",      "audio:device_changed",
      "audio:invalid_input",        "audio:realtime_denied",  "audio:resource_exhausted",
      "audio:unsupported_config",   "audio:unsupported_operation", "audio:xrun",
      "audio:backend",              "audio:other"};
  return tags[static_cast<size_t>(kind)];
}

// What the audio layer hands to the error callback.
struct StreamError {
  StreamErrorKind kind = StreamErrorKind::Other;
  std::optional<std::string> message;

  // The message when there is one, else the description of the kind.
  std::string text() const { return message ? *message : std::string(describe(kind)); }
  // As an Error value tagged with the kind.
  Error to_error() const { return Error(text(), std::string(error_kind_tag(kind))); }
};

// Receives one buffer of interleaved samples in the configured format, in the
// machine's byte order: `count` samples (not frames) at `data`.
using InputDataCallback = std::function<void(const void* data, size_t count)>;
using InputErrorCallback = std::function<void(const StreamError&)>;

// A built input stream; destroying it closes it.
class InputStream {
 public:
  virtual ~InputStream() = default;
  // Starts delivering data.
  virtual Status start() = 0;
};

class InputDevice {
 public:
  virtual ~InputDevice() = default;
  virtual std::string name() const = 0;
  virtual Result<InputConfig> default_input_config() = 0;
  // Builds a stream for the configuration; nothing is delivered before start().
  virtual Result<std::unique_ptr<InputStream>> build_input_stream(const InputConfig& config,
                                                                  InputDataCallback on_data,
                                                                  InputErrorCallback on_error) = 0;
};

class AudioIn {
 public:
  virtual ~AudioIn() = default;
  // The default input device; null when there is none, an error when the
  // audio system could not be reached (with the kind of the failure).
  virtual Result<std::unique_ptr<InputDevice>> default_input_device() = 0;
};

}  // namespace ravlen::platform
