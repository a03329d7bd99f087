#pragma once
// The cloud recognition stream: what crosses the WebSocket and how the
// connection is opened.
//
// One connection per recognition, at path "/v1/stream" of the cloud host.
// The client sends JSON control messages in text frames ("start" first, then
// "end" or "cancel") and the audio as 16-bit little-endian mono 16 kHz PCM
// in binary frames; the service answers "ready", "partial", "final" and
// "error" in text frames and ends the exchange with a Close frame.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ravlen/clock.h"
#include "ravlen/error.h"
#include "ravlen/platform/websocket.h"

namespace ravlen::cloud_client {

// Sent in every start message: internal name, "-desktop/", program version.
inline constexpr std::string_view kClientId = "ravlen-desktop/0.1.20";
inline constexpr std::string_view kStreamPath = "/v1/stream";

// Client messages. "type" is always the first key; optional keys are left
// out when absent, never written as null.
struct StartMsg {
  std::string token;
  std::optional<std::string> lang;
  std::optional<std::string> client;
};
struct EndMsg {};
struct CancelMsg {};
using ClientMsg = std::variant<StartMsg, EndMsg, CancelMsg>;

// Server messages.
struct ReadyMsg {
  double remaining_s = 0;
};
struct PartialMsg {
  std::string text;
};
struct FinalMsg {
  std::string text;
  double audio_s = 0;
};
struct ErrorMsg {
  std::string code;
  std::string message;
};
using ServerMsg = std::variant<ReadyMsg, PartialMsg, FinalMsg, ErrorMsg>;

// The compact JSON text of a client message.
std::string client_msg_to_text(const ClientMsg& msg);

// Reads one text frame from the service. Nothing when the frame is not
// exactly one JSON object with a known "type" (case-sensitive) and every
// field of that type present once with its JSON type; unknown keys are
// ignored. Such frames are dropped by the caller without a trace.
std::optional<ServerMsg> read_server_msg(std::string_view payload);

// What a Close frame from the service means: nothing for a normal end
// (status 1000, or no status), otherwise an error message whose code and
// message are both the close reason.
std::optional<ErrorMsg> close_frame_error(std::optional<uint16_t> status, std::string_view reason);

// The payload of one audio frame: each sample clamped to [-1, 1], scaled by
// 32767, rounded half away from zero (NaN gives 0), as little-endian int16.
std::vector<uint8_t> pcm16_from_f32(std::span<const float> samples);

// The handshake request made from a URL text. Errors: "bad cloud URL" with
// the parser's message as cause, "cloud URL must be ws:// or wss://",
// "cloud URL without host".
Result<platform::WebSocketTarget> request_from_url(std::string_view url);

// Opens the stream connection within connect_timeout (every wait gets at
// least 100 ms) through the installed WebSocket connector. Afterwards a read
// waits at most 15 ms for a frame and a write may take up to 10 s.
Result<std::unique_ptr<platform::WebSocket>> connect(const platform::WebSocketTarget& request,
                                                     Duration connect_timeout);

}  // namespace ravlen::cloud_client
