// The Beast WebSocket client against loopback servers: trust, host names,
// time limits and frames.
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "beast_websocket.h"
#include "fake_cloud.h"

namespace ravlen::platform::os {
namespace {

using namespace std::chrono_literals;
using tools::FakeCloudService;
namespace step = tools::step;

// The fourth field joins host and port, so \"localhost\" and 8080 give \"localhost:8080\".
WebSocketTarget target_for(const std::string& host, uint16_t port, bool tls) {
  return WebSocketTarget{tls, host, port, fmt::format("{}:{}", host, port), "/v1/stream"};
}

// Only the connect limit varies between tests: 5 seconds is ample on loopback, and the time-out
// test shortens it to 200 ms.
WebSocketLimits limits(Duration connect = 5s) { return WebSocketLimits{connect, 15ms, 10s}; }

// The test certificate is not vouched for by the system's trust store, so a connector that knows
// only that store must fail during the TLS handshake.
TEST(WebSocketTls, RefusesAServerOutsideTheTrustStore) {
  FakeCloudService service({}, tools::make_test_tls());
  BeastWebSocketConnector system_store_only;
  auto r = system_store_only.connect(target_for("localhost", service.port(), true), limits());
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text().find("certificate verify failed"), std::string::npos) << r.error().text();
}

TEST(WebSocketTls, ChecksTheHostNameOrAddress) {
  auto tls = tools::make_test_tls({"other.example", "127.0.0.2"});
  FakeCloudService service({}, tls);
  auto connector = BeastWebSocketConnector::trusting_extra_ca_for_tests(tls.ca_pem);
  for (const char* host : {"localhost", "127.0.0.1"}) {
    auto r = connector->connect(target_for(host, service.port(), true), limits());
    ASSERT_FALSE(r) << host;
    EXPECT_NE(r.error().text().find("certificate verify failed"), std::string::npos) << r.error().text();
  }
  // Both attempts reached the server, so the errors come from the certificate check and not from a
  // failed TCP connection.
  EXPECT_EQ(service.connections(), 2u);
}

TEST(WebSocketTls, AcceptsAnAddressCertificateForAnAddressLiteral) {
  auto tls = tools::make_test_tls({"127.0.0.1"});
  FakeCloudService service({step::wait_for("hi"), step::close(1000, "bye")}, tls);
  auto connector = BeastWebSocketConnector::trusting_extra_ca_for_tests(tls.ca_pem);
  auto r = connector->connect(target_for("127.0.0.1", service.port(), true), limits());
  ASSERT_TRUE(r) << r.error().text();
  ASSERT_TRUE((*r)->write_text(R"({"type":"hi"})"));
  WsRead read;
  // The body is empty on purpose: the condition reads until something other than a time-out
  // arrives, at most 1,000 times, so a silent server cannot hang the test.
  for (int i = 0; i < 1000 && (read = (*r)->read()).status == WsReadStatus::TimedOut; ++i) {
  }
  EXPECT_EQ(read.status, WsReadStatus::Close);
  EXPECT_EQ(read.close_code, 1000);
  EXPECT_EQ(read.close_reason, "bye");
  // The close frame is reported once with its code and reason; reads after it say that the
  // connection is closed.
  EXPECT_EQ((*r)->read().status, WsReadStatus::Closed);
}

TEST(WebSocketFrames, QuietReadsTimeOutAndFramesKeepTheirKind) {
  // The server sends nothing until it has seen \"go\", which makes the first read below time out.
  // The explicit length 2 keeps the zero byte, where a plain literal would end.
  FakeCloudService service({step::wait_for("go"), step::send("text frame"), step::send_binary(std::string("\0\1", 2)),
                            step::close(std::nullopt)});
  BeastWebSocketConnector connector;
  auto r = connector.connect(target_for("127.0.0.1", service.port(), false), limits());
  ASSERT_TRUE(r) << r.error().text();
  auto& ws = **r;
  EXPECT_EQ(ws.read().status, WsReadStatus::TimedOut);
  ASSERT_TRUE(ws.write_binary(std::vector<uint8_t>{}));
  ASSERT_TRUE(ws.write_text(R"({"type":"go"})"));
  std::vector<WsRead> got;
  // Time-outs are skipped and every other status is collected, so an unexpected one shows up in
  // the comparisons below.
  while (got.size() < 3) {
    auto rd = ws.read();
    if (rd.status != WsReadStatus::TimedOut) got.push_back(rd);
  }
  EXPECT_EQ(got[0].status, WsReadStatus::Text);
  EXPECT_EQ(got[0].payload, "text frame");
  EXPECT_EQ(got[1].status, WsReadStatus::Binary);
  EXPECT_EQ(got[1].payload, std::string("\0\1", 2));
  EXPECT_EQ(got[2].status, WsReadStatus::Close);
  // A close frame may carry no code; the client reports that as an absent value rather than a
  // made-up number.
  EXPECT_FALSE(got[2].close_code);
  // An empty audio chunk is an empty binary frame.
  auto frames = service.frames();
  ASSERT_GE(frames.size(), 2u);
  EXPECT_EQ(frames[0].kind, tools::ReceivedFrame::Kind::Binary);
  EXPECT_TRUE(frames[0].payload.empty());
}

// A listener whose connections are never served: TCP connects (the kernel
// completes it), the handshakes never get an answer.
class MuteListener {
 public:
  // Binds to port 0, so the kernel picks a free port and tests do not collide; getsockname then
  // tells which one it was.
  MuteListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // The backlog of 8 leaves room for the test's two connections, which wait there because accept
    // is never called.
    EXPECT_EQ(::listen(fd_, 8), 0);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~MuteListener() { ::close(fd_); }
  uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// TCP connects at once, so the 200 ms run out in the first step that needs an answer from the
// peer: the WebSocket upgrade without TLS, the TLS handshake with it. The error text must name
// that step.
TEST(WebSocketLimits, HandshakesThatGetNoAnswerFailWithATimeOut) {
  MuteListener mute;
  BeastWebSocketConnector connector;
  auto plain = connector.connect(target_for("127.0.0.1", mute.port(), false), limits(200ms));
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().text(), "WebSocket handshake: Connection timed out");
  auto tls = connector.connect(target_for("127.0.0.1", mute.port(), true), limits(200ms));
  ASSERT_FALSE(tls);
  EXPECT_EQ(tls.error().text(), "TLS handshake: Connection timed out");
}

// The .invalid domain is reserved and never resolves, so the test needs no server. The message
// names the host, and the resolver's own error is kept as the cause.
TEST(WebSocketResolve, NamesTheHostThatDidNotResolve) {
  BeastWebSocketConnector connector;
  auto r = connector.connect(target_for("no-such-host.invalid", 443, true), limits());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "resolve no-such-host.invalid");
  ASSERT_TRUE(r.error().cause());
}

}  // namespace
}  // namespace ravlen::platform::os
