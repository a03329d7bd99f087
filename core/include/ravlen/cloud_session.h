#pragma once
// A cloud recognition session: the `ravlen-cloud-io` thread that owns the
// connection, and the handle through which the recognition jobs use it.
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "ravlen/channel.h"
#include "ravlen/clock.h"
#include "ravlen/cloud_client.h"

namespace ravlen::cloud_client {

// The failure of one cloud attempt: the connection or transport failed
// (Network, with a text), or the service said no (Server, code and message).
struct CloudFailure {
  enum class Kind { Network, Server };
  Kind kind = Kind::Network;
  std::string text;     // Network
  std::string code;     // Server
  std::string message;  // Server

  static CloudFailure network(std::string text) { return {Kind::Network, std::move(text), {}, {}}; }
  static CloudFailure server(std::string code, std::string message) {
    return {Kind::Server, {}, std::move(code), std::move(message)};
  }
  bool operator==(const CloudFailure&) const = default;
};

// Session to thread.
struct AudioCmd {
  std::vector<uint8_t> pcm;  // one audio frame's payload
};
struct EndCmd {};
struct CancelCmd {};
using CloudCommand = std::variant<AudioCmd, EndCmd, CancelCmd>;

// Thread to session: a server message (never Partial; partial texts go to
// the callback), or a transport failure (always Network).
using CloudEvent = std::variant<ServerMsg, CloudFailure>;

using PartialCallback = std::function<void(const std::string&)>;

// How long the thread waits for an answer after the first End before it
// reports "server did not answer"; measured on ravlen::clock().
inline constexpr Duration kAnswerWatchdog = std::chrono::seconds(120);

// The body of `ravlen-cloud-io`. Holds audio and End until the first Ready,
// forwards server messages as events and partial texts to on_partial, and
// ends on Cancel (or a closed command channel before End was sent), a Close
// frame, a closed or failed connection, a failed write, a failed event send,
// or the watchdog. Dropping what it owns closes the socket and the event
// channel.
void cloud_io_thread_main(std::unique_ptr<platform::WebSocket> ws, Receiver<CloudCommand> commands,
                          Sender<CloudEvent> events, PartialCallback on_partial);

// Reads for up to 500 ms after a failed write, looking for the reason the
// service gave: an Error message or an abnormal Close is sent as an event
// (true); a normal Close, another read error or the end of the time gives
// false.
bool drain_incoming(platform::WebSocket& ws, const Sender<CloudEvent>& events);

// A successful recognition: the last final text, the seconds of audio it
// covers, and a server error that arrived after it.
struct CloudTranscript {
  std::string text;
  std::optional<CloudFailure> error;  // always Server
  double audio_s = 0;
};

template <typename T>
using CloudResult = std::variant<T, CloudFailure>;

class CloudSession {
 public:
  // Opens the connection, writes the start message (token, lang, client
  // identifier) and starts `ravlen-cloud-io`. Returns once the start message
  // is written, without waiting for the service's ready. Failures are always
  // Network; nothing is logged.
  static CloudResult<CloudSession> start(std::string_view url, std::string_view token, std::string_view lang,
                                         Duration connect_timeout, PartialCallback on_partial);

  CloudSession(CloudSession&&) noexcept = default;
  CloudSession& operator=(CloudSession&& other) noexcept;
  CloudSession(const CloudSession&) = delete;
  CloudSession& operator=(const CloudSession&) = delete;
  // Dropping a session cancels it.
  ~CloudSession();

  // Converts and queues one audio frame. Never blocks or fails; once the
  // thread has ended the chunk is dropped.
  void send_audio(std::span<const float> samples);

  // The first server error or transport failure waiting in the event queue;
  // Ready and Final events taken on the way are discarded. Never blocks.
  std::optional<CloudFailure> poll_failure();

  // Sends End and waits until `timeout` (on ravlen::clock()) for the final
  // text; the last final wins. The session is cancelled afterwards.
  CloudResult<CloudTranscript> finish(Duration timeout) &&;

  // Sends Cancel and lets the thread go without waiting for it.
  void cancel() &&;

 private:
  CloudSession(Sender<CloudCommand> commands, Receiver<CloudEvent> events)
      : commands_(std::move(commands)), events_(std::move(events)) {}
  void release();

  Sender<CloudCommand> commands_;
  Receiver<CloudEvent> events_;
};

struct BufferTranscript {
  CloudTranscript transcript;
  Duration finish_wait{};  // time spent in finish()
};

// Recognises a whole recording: a session with a 10 s connect time-out and
// no partial callback, chunks of chunk_ms x 16 samples (at least one) sent
// as fast as the loop runs with a failure check after every fifth chunk
// (the 1st, 6th, 11th ...), then finish() with 120 s.
CloudResult<BufferTranscript> recognize_buffer(std::string_view url, std::string_view token, std::string_view lang,
                                               std::span<const float> samples, uint32_t chunk_ms);

}  // namespace ravlen::cloud_client
