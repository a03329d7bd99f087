// Messages, audio frames, Close meanings and URLs of the cloud stream.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "ravlen/cloud_client.h"
#include "ravlen/cloud_session.h"

namespace ravlen::cloud_client {
namespace {

// Samples are clamped to the range -1 to 1, multiplied by 32767 and rounded. 0.5 gives 16383.5,
// which becomes 16384, and -0.5 gives -16384. Full negative scale is therefore -32767, not -32768.
// Infinities clamp like other values out of range, while NaN becomes silence, 0.
TEST(Pcm16, ClampsScalesAndRoundsHalvesAwayFromZero) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  std::vector<float> in{1.0f, -1.0f, 0.5f, -0.5f, 0.25f, 1.5f, -2.0f, 0.0f, nan, 1e-5f, -inf, inf};
  std::vector<int16_t> want{32767, -32767, 16384, -16384, 8192, 32767, -32767, 0, 0, 0, -32767, 32767};
  auto bytes = pcm16_from_f32(in);
  ASSERT_EQ(bytes.size(), in.size() * 2);
  for (size_t i = 0; i < in.size(); ++i) {
    // Joins the low and high byte, then passes through uint16_t so that the top bit becomes the
    // sign: bytes 01 80 make 0x8001, which is -32767.
    auto v = static_cast<int16_t>(static_cast<uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
    EXPECT_EQ(v, want[i]) << "sample " << i << " = " << in[i];
  }
  // Little-endian: 8192 is 0x2000.
  EXPECT_EQ(bytes[8], 0x00);
  // Sample 4, the 0.25, sits in bytes 8 and 9 because each sample takes two. Its 8191.75 rounds to
  // 8192.
  EXPECT_EQ(bytes[9], 0x20);
  EXPECT_TRUE(pcm16_from_f32({}).empty());
}

// Compares whole strings, so key order, the lack of spaces and the escaping of quotes are all
// fixed.
TEST(ClientMsg, CompactTextsWithTypeFirst) {
  // The expected text spells out the value of kClientId, so changing that constant means changing
  // this string too.
  EXPECT_EQ(client_msg_to_text(StartMsg{"tok\"en", "en", std::string(kClientId)}),
            R"({"type":"start","token":"tok\"en","lang":"en","client":"ravlen-desktop/0.1.20"})");
  // An unset language or client is left out of the message altogether, not sent as null.
  EXPECT_EQ(client_msg_to_text(StartMsg{"t", std::nullopt, std::nullopt}), R"({"type":"start","token":"t"})");
  EXPECT_EQ(client_msg_to_text(EndMsg{}), R"({"type":"end"})");
  EXPECT_EQ(client_msg_to_text(CancelMsg{}), R"({"type":"cancel"})");
}

// Each reply is checked for presence and type with a fatal assertion before std::get reads it,
// since reading an empty result or the wrong alternative would break the test itself.
TEST(ServerMsg, AcceptsTheFourTypesWithTheirFields) {
  // An integer is accepted where a fractional number of seconds is expected; 3 reads as 3.0.
  auto final1 = read_server_msg(R"({"type":"final","text":"hi","audio_s":3})");
  ASSERT_TRUE(final1 && std::holds_alternative<FinalMsg>(*final1));
  EXPECT_EQ(std::get<FinalMsg>(*final1).text, "hi");
  EXPECT_EQ(std::get<FinalMsg>(*final1).audio_s, 3.0);

  // The type may come last, so the reader cannot depend on the order of keys.
  auto final2 = read_server_msg(R"({"audio_s":1.5,"text":"hi","type":"final"})");
  ASSERT_TRUE(final2 && std::holds_alternative<FinalMsg>(*final2));
  EXPECT_EQ(std::get<FinalMsg>(*final2).audio_s, 1.5);

  // Whitespace around the object is allowed, unlike the trailing garbage in the next test.
  auto ready = read_server_msg(" \t\r\n{\"type\":\"ready\",\"remaining_s\":12.5}\n ");
  ASSERT_TRUE(ready && std::holds_alternative<ReadyMsg>(*ready));
  EXPECT_EQ(std::get<ReadyMsg>(*ready).remaining_s, 12.5);

  // The extra "seq" field is ignored and does not cause the frame to be dropped.
  auto partial = read_server_msg(R"({"type":"partial","text":"a","seq":4})");
  ASSERT_TRUE(partial && std::holds_alternative<PartialMsg>(*partial));
  EXPECT_EQ(std::get<PartialMsg>(*partial).text, "a");

  auto error = read_server_msg(R"({"type":"error","code":"auth","message":"bad token"})");
  ASSERT_TRUE(error && std::holds_alternative<ErrorMsg>(*error));
  EXPECT_EQ(std::get<ErrorMsg>(*error).code, "auth");
  EXPECT_EQ(std::get<ErrorMsg>(*error).message, "bad token");
}

// An unusable frame gives an empty result rather than a partly filled message. Two objects in one
// frame lose both; the first is not kept.
TEST(ServerMsg, DropsFramesItCannotUse) {
  const char* dropped[] = {
      R"({"type":"final","text":"hi"})",                   // field missing
      R"({"type":"ready","remaining_s":"10"})",            // wrong type
      R"({"type":"partial","text":null})",                 // null is not a string
      R"({"type":"partial","text":"a","text":"b"})",       // repeated field
      R"({"type":"Ready","remaining_s":1})",               // case matters
      R"({"type":"progress"})",                            // unknown type
      R"({"type":1,"text":"a"})",                          // type not a string
      R"({"text":"a"})",                                   // no type
      R"({"type":"error","code":"auth"})",                 // message missing
      R"([{"type":"partial","text":"a"}])",                // not an object
      R"({"type":"partial","text":"a"} x)",                // trailing garbage
      R"({"type":"partial","text":"a"}{"type":"partial","text":"b"})",
      "plain text",
      "",
  };
  for (const char* payload : dropped) EXPECT_FALSE(read_server_msg(payload)) << payload;
}

// No status code, or 1000, means a normal end, and a reason sent with 1000 is ignored. Any other
// code tried here is an error whose code and message are both the reason text, even when that text
// is empty.
TEST(CloseFrame, NormalEndOrErrorFromTheReason) {
  EXPECT_FALSE(close_frame_error(std::nullopt, ""));
  EXPECT_FALSE(close_frame_error(1000, "bye"));
  auto going_away = close_frame_error(1001, "");
  ASSERT_TRUE(going_away);
  EXPECT_EQ(going_away->code, "");
  EXPECT_EQ(going_away->message, "");
  auto in_use = close_frame_error(1008, "in_use");
  ASSERT_TRUE(in_use);
  EXPECT_EQ(in_use->code, "in_use");
  EXPECT_EQ(in_use->message, "in_use");
}

TEST(CloudUrl, MakesTheHandshakeRequest) {
  // One URL and the request parts expected from it. host is the bare name or address, while
  // host_header is written as the Host header needs it.
  struct Case {
    const char* url;
    bool tls;
    const char* host;
    uint16_t port;
    const char* host_header;
    const char* target;
  };
  // The port defaults to 443 for wss and 80 for ws, and host_header names a port only when the URL
  // does. An IPv6 address loses its brackets in host but keeps them in host_header. User info is
  // dropped, a missing path becomes "/", and the query stays in target.
  const Case cases[] = {
      {"wss://cloud.example.com/v1/stream", true, "cloud.example.com", 443, "cloud.example.com", "/v1/stream"},
      {"wss://cloud.example.com:8443/v1/stream", true, "cloud.example.com", 8443, "cloud.example.com:8443",
       "/v1/stream"},
      {"ws://localhost/v1/stream", false, "localhost", 80, "localhost", "/v1/stream"},
      {"wss://[::1]/v1/stream", true, "::1", 443, "[::1]", "/v1/stream"},
      {"ws://127.0.0.1:9000", false, "127.0.0.1", 9000, "127.0.0.1:9000", "/"},
      {"wss://user@h.example/p?x=1", true, "h.example", 443, "h.example", "/p?x=1"},
  };
  for (const auto& c : cases) {
    auto r = request_from_url(c.url);
    // The streamed text is evaluated only when the assertion fails, so error() is not called on a
    // successful result.
    ASSERT_TRUE(r) << c.url << ": " << r.error().text();
    EXPECT_EQ(r->tls, c.tls) << c.url;
    EXPECT_EQ(r->host, c.host) << c.url;
    EXPECT_EQ(r->port, c.port) << c.url;
    EXPECT_EQ(r->host_header, c.host_header) << c.url;
    EXPECT_EQ(r->target, c.target) << c.url;
  }
}

TEST(CloudUrl, RefusesWithTheSetTexts) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://cloud.example.com/v1/stream", "cloud URL must be ws:// or wss://"},
      {"cloud.example.com/v1/stream", "cloud URL must be ws:// or wss://"},
      {"WSS://cloud.example.com/v1/stream", "cloud URL must be ws:// or wss://"},
      {"wss:///v1/stream", "cloud URL without host"},
      {"wss:/v1/stream", "cloud URL without host"},
      {"wss://host name/v1/stream", "bad cloud URL: invalid character at position 10"},
      {"wss://h:99999/v1/stream", "bad cloud URL: port out of range"},
      {"wss://h:80x/v1/stream", "bad cloud URL: invalid port"},
      {"wss://[::1/v1/stream", "bad cloud URL: unterminated IPv6 address"},
      {"", "bad cloud URL: empty string"},
  };
  for (const auto& [url, text] : cases) {
    auto r = request_from_url(url);
    ASSERT_FALSE(r) << url;
    EXPECT_EQ(r.error().text(), text) << url;
  }
}

// No WebSocket connector is installed in this test program: reaching the
// network would be fatal, so this also shows that nothing was attempted.
TEST(CloudSessionStart, RefusesAnHttpUrlBeforeConnecting) {
  auto r = CloudSession::start("https://cloud.example.com/v1/stream", "t", "en", std::chrono::seconds(5), nullptr);
  ASSERT_TRUE(std::holds_alternative<CloudFailure>(r));
  // The text equals the one request_from_url gives for an https URL, here carried as a network
  // failure.
  EXPECT_EQ(std::get<CloudFailure>(r), CloudFailure::network("cloud URL must be ws:// or wss://"));
}

}  // namespace
}  // namespace ravlen::cloud_client
