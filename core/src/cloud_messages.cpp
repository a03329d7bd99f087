// The cloud stream's messages and audio frames.
#include <cmath>

#include "ravlen/cloud_client.h"
#include "ravlen/json.h"

namespace ravlen::cloud_client {
namespace {

// Looks up a required field: nothing when it is missing. Repeated keys never
// get here: the strict parser refuses the whole frame.
const json::Json* field(const json::Json& obj, const char* key) {
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

// A value of the wrong type is treated like a missing one, so callers have a single case to
// refuse.
std::optional<std::string> string_field(const json::Json& obj, const char* key) {
  const auto* v = field(obj, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::optional<double> number_field(const json::Json& obj, const char* key) {
  const auto* v = field(obj, key);
  if (!v || !v->is_number()) return std::nullopt;
  return v->get<double>();
}

}  // namespace

std::string client_msg_to_text(const ClientMsg& msg) {
  json::Json j = json::Json::object();
  if (const auto* start = std::get_if<StartMsg>(&msg)) {
    j["type"] = "start";
    j["token"] = start->token;
    // Unset options are left out of the object altogether, not sent as null.
    if (start->lang) j["lang"] = *start->lang;
    if (start->client) j["client"] = *start->client;
  } else if (std::holds_alternative<EndMsg>(msg)) {
    j["type"] = "end";
  } else {
    // Whatever is neither start nor end is sent as a cancel, so a new ClientMsg alternative needs
    // its own branch above.
    j["type"] = "cancel";
  }
  std::string out;
  out.reserve(128);
  out += json::dump(j);
  return out;
}

// Returns nothing for malformed frames, unknown types and missing fields alike. The I/O loop skips
// such frames and reads on, so an unknown message type does not end the stream.
std::optional<ServerMsg> read_server_msg(std::string_view payload) {
  auto parsed = json::parse_strict(payload);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const json::Json& obj = *parsed;
  auto type = string_field(obj, "type");
  if (!type) return std::nullopt;
  if (*type == "ready") {
    auto remaining = number_field(obj, "remaining_s");
    if (!remaining) return std::nullopt;
    return ReadyMsg{*remaining};
  }
  if (*type == "partial") {
    auto text = string_field(obj, "text");
    if (!text) return std::nullopt;
    return PartialMsg{std::move(*text)};
  }
  if (*type == "final") {
    auto text = string_field(obj, "text");
    auto audio = number_field(obj, "audio_s");
    if (!text || !audio) return std::nullopt;
    return FinalMsg{std::move(*text), *audio};
  }
  if (*type == "error") {
    auto code = string_field(obj, "code");
    auto message = string_field(obj, "message");
    if (!code || !message) return std::nullopt;
    return ErrorMsg{std::move(*code), std::move(*message)};
  }
  return std::nullopt;
}

std::optional<ErrorMsg> close_frame_error(std::optional<uint16_t> status, std::string_view reason) {
  // No status, or 1000, is a normal end and gives no error. Otherwise the reason serves as both
  // code and message, as the frame carries no separate code text.
  if (!status || *status == 1000) return std::nullopt;
  return ErrorMsg{std::string(reason), std::string(reason)};
}

// Writes two bytes per sample, low byte first. For example, 0.5 scales to 16383.5, rounds to 16384
// (0x4000) and is stored as 00 40.
std::vector<uint8_t> pcm16_from_f32(std::span<const float> samples) {
  std::vector<uint8_t> out;
  out.reserve(samples.size() * 2);
  for (float x : samples) {
    int16_t v = 0;
    // NaN fails both clamp comparisons and would pass through unchanged, and converting it to an
    // integer is undefined; it becomes silence instead.
    if (!std::isnan(x)) {
      float clamped = x < -1.0f ? -1.0f : (x > 1.0f ? 1.0f : x);
      // roundf rounds halves away from zero; the scale keeps -1.0 at -32767.
      float scaled = std::round(clamped * 32767.0f);
      if (scaled > 32767.0f) scaled = 32767.0f;
      if (scaled < -32768.0f) scaled = -32768.0f;
      v = static_cast<int16_t>(scaled);
    }
    // Taking the bytes from the unsigned form keeps the two's complement bits: -32767 becomes
    // 0x8001, stored as 01 80.
    auto u = static_cast<uint16_t>(v);
    out.push_back(static_cast<uint8_t>(u & 0xFF));
    out.push_back(static_cast<uint8_t>(u >> 8));
  }
  return out;
}

}  // namespace ravlen::cloud_client
