#pragma once
// A WebSocket client connection (RFC 6455) over TCP or TLS with a time limit
// on every single read and write.
//
// The connector resolves the host, connects to the addresses in the
// resolver's order within the connect time-out, switches Nagle's coalescing
// off, runs TLS (1.2 or 1.3, server name indication, certificate and host-name
// checks against the system's trust store) and the opening handshake. The
// handshake request carries Host, Connection, Upgrade, Sec-WebSocket-Version
// and Sec-WebSocket-Key and nothing else. Plain connections ("ws") are made
// only to loopback addresses.
//
// A connection is used from one thread at a time. Pings from the peer are
// answered inside read(); pings and pongs never surface as frames.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ravlen/clock.h"
#include "ravlen/error.h"
#include "ravlen/platform/service.h"

namespace ravlen::platform {

// Where to connect and what to ask for in the handshake.
struct WebSocketTarget {
  bool tls = true;
  std::string host;         // name or address literal, IPv6 without brackets
  uint16_t port = 443;
  std::string host_header;  // the Host header's value (the URL's authority)
  std::string target;       // the request target: path and query, at least "/"
};

struct WebSocketLimits {
  // Whole budget for resolution, connection and handshakes; every wait gets
  // the time left until then, but never less than 100 ms.
  Duration connect_timeout = std::chrono::seconds(5);
  // Steady state, after the handshake: the longest a single read waits for a
  // frame, and the longest a single write may take.
  Duration read_timeout = std::chrono::milliseconds(15);
  Duration write_timeout = std::chrono::seconds(10);
};

enum class WsReadStatus {
  Text,      // a text message (payload: its UTF-8 text)
  Binary,    // a binary message
  Close,     // a Close frame from the peer (close_code, close_reason)
  TimedOut,  // nothing complete arrived within the read time-out
  Closed,    // the connection had already ended, or the peer dropped it
  Failed,    // socket, TLS or protocol error (error)
};

struct WsRead {
  WsReadStatus status = WsReadStatus::TimedOut;
  std::string payload;
  std::optional<uint16_t> close_code;  // Close: none when the frame held no status
  std::string close_reason;
  Error error;  // Failed
};

class WebSocket {
 public:
  virtual ~WebSocket() = default;  // closes the socket
  virtual WsRead read() = 0;
  // One message in one frame. A write that fails or times out leaves the
  // connection unusable for further writes.
  virtual Status write_text(std::string_view text) = 0;
  virtual Status write_binary(std::span<const uint8_t> bytes) = 0;
  // Sends a Close frame without status code and reason; does not wait for
  // the peer's answer.
  virtual void send_close() = 0;
};

class WebSocketConnector {
 public:
  virtual ~WebSocketConnector() = default;
  // Errors: "resolve {host}" with the resolver's message as cause, "no
  // address for {host}", the system's message for the last address that
  // failed to connect, the TLS or handshake error's description.
  virtual Result<std::unique_ptr<WebSocket>> connect(const WebSocketTarget& target,
                                                     const WebSocketLimits& limits) = 0;
};

inline WebSocketConnector& websocket_connector() { return service<WebSocketConnector>(); }

}  // namespace ravlen::platform
