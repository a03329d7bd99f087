// WebSocket client connections on Boost.Beast over OpenSSL.
//
// Each connection owns a private io_context that runs only on the thread that
// calls read() or a write. Beast gives no way to abandon a read half-way and
// keep the stream usable, so a read that has not finished when the read
// time-out passes stays pending: the next read() (or a write, which runs the
// same io_context) lets it go on. A write that does not finish within the
// write time-out closes the socket.
#include "beast_websocket.h"

#include <arpa/inet.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <mutex>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <fmt/format.h>

namespace ravlen::platform::os {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
using boost::system::error_code;
using Steady = std::chrono::steady_clock;

// No wait of the set-up is shorter than this, even once the budget is spent.
constexpr Duration kMinWait = std::chrono::milliseconds(100);
// How long a socket closed on a time-out may take to hand back its operations.
constexpr Duration kSettle = std::chrono::seconds(1);

Duration time_left(Steady::time_point deadline) {
  auto left = deadline - Steady::now();
  return left < kMinWait ? kMinWait : left;
}

// Runs handlers until done() holds or `limit` has passed. False on time-out,
// or when nothing that could make done() true is left to run.
template <typename Pred>
bool run_until(net::io_context& ioc, Pred done, Duration limit) {
  auto deadline = Steady::now() + limit;
  while (!done()) {
    if (ioc.stopped()) ioc.restart();
    if (Steady::now() >= deadline) return false;
    if (ioc.run_one_until(deadline) == 0 && ioc.stopped() && !done()) return false;
  }
  return true;
}

struct OpState {
  bool done = false;
  error_code ec;
};

std::string timed_out_text() { return net::error::make_error_code(net::error::timed_out).message(); }

bool is_ip_literal(const std::string& host) {
  unsigned char buf[16];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

// The end of the connection without an error of its own: the peer closed
// the TCP stream (with or without TLS close_notify), or we closed the socket.
bool is_dropped(const error_code& ec) {
  return ec == net::error::eof || ec == ssl::error::stream_truncated || ec == net::error::operation_aborted ||
         ec == net::error::bad_descriptor || ec == beast::http::error::end_of_stream ||
         ec == websocket::error::closed;
}

template <class Next>
class BeastWebSocket final : public WebSocket {
 public:
  using Stream = websocket::stream<Next>;

  BeastWebSocket(std::unique_ptr<net::io_context> ioc, std::shared_ptr<ssl::context> ctx,
                 std::unique_ptr<Stream> ws, const WebSocketLimits& limits)
      : ioc_(std::move(ioc)),
        ctx_(std::move(ctx)),
        ws_(std::move(ws)),
        state_(std::make_shared<ReadState>()),
        read_timeout_(limits.read_timeout),
        write_timeout_(limits.write_timeout) {
    // A Close frame is reported as soon as it is read: Beast's read goes on
    // to answer it and wait for the peer to end the TCP stream, which we
    // do not need to wait for.
    ws_->control_callback([st = state_, ws = ws_.get()](websocket::frame_type kind, beast::string_view) {
      if (kind == websocket::frame_type::close) {
        st->close_seen = true;
        st->close = ws->reason();
      }
    });
  }

  ~BeastWebSocket() override {
    error_code ec;
    if (ioc_->stopped()) ioc_->restart();
    ioc_->poll(ec);  // lets writes already under way (a Close frame) reach the socket
    beast::get_lowest_layer(*ws_).close(ec);
    ioc_->restart();
    ioc_->run_for(kSettle);
  }

  WsRead read() override {
    auto st = state_;
    if (st->finished) return WsRead{WsReadStatus::Closed};
    if (!st->reading) {
      st->reading = true;
      st->read_done = false;
      ws_->async_read(st->buffer, [st](error_code ec, size_t) {
        st->read_ec = ec;
        st->read_done = true;
      });
    }
    run_until(*ioc_, [&] { return st->read_done || st->close_seen; }, read_timeout_);
    if (st->close_seen) return close_read();
    if (!st->read_done) return WsRead{WsReadStatus::TimedOut};
    st->reading = false;
    if (!st->read_ec) {
      WsRead r{ws_->got_text() ? WsReadStatus::Text : WsReadStatus::Binary};
      r.payload = beast::buffers_to_string(st->buffer.data());
      st->buffer.consume(st->buffer.size());
      return r;
    }
    if (st->read_ec == websocket::error::closed) {
      st->close = ws_->reason();
      return close_read();
    }
    st->finished = true;
    if (is_dropped(st->read_ec)) return WsRead{WsReadStatus::Closed};
    WsRead r{WsReadStatus::Failed};
    r.error = Error(st->read_ec.message());
    return r;
  }

  Status write_text(std::string_view text) override {
    ws_->text(true);
    return write(net::buffer(text.data(), text.size()));
  }

  Status write_binary(std::span<const uint8_t> bytes) override {
    ws_->binary(true);
    return write(net::buffer(bytes.data(), bytes.size()));
  }

  void send_close() override {
    if (close_sent_ || state_->close_seen || !ws_->is_open()) return;
    close_sent_ = true;
    // close_code::none: the frame carries neither status nor reason.
    ws_->async_close(websocket::close_reason{}, [](error_code) {});
    error_code ec;
    if (ioc_->stopped()) ioc_->restart();
    ioc_->poll(ec);
  }

 private:
  struct ReadState {
    bool reading = false;
    bool read_done = false;
    bool finished = false;
    error_code read_ec;
    beast::flat_buffer buffer;
    bool close_seen = false;
    websocket::close_reason close;
  };

  WsRead close_read() {
    state_->finished = true;
    WsRead r{WsReadStatus::Close};
    if (state_->close.code != websocket::close_code::none) r.close_code = state_->close.code;
    r.close_reason = std::string(state_->close.reason.data(), state_->close.reason.size());
    return r;
  }

  Status write(net::const_buffer buf) {
    auto op = std::make_shared<OpState>();
    ws_->async_write(buf, [op](error_code ec, size_t) {
      op->ec = ec;
      op->done = true;
    });
    if (!run_until(*ioc_, [&] { return op->done; }, write_timeout_)) {
      error_code ec;
      beast::get_lowest_layer(*ws_).close(ec);
      run_until(*ioc_, [&] { return op->done; }, kSettle);
      return Error(fmt::format("write: {}", timed_out_text()));
    }
    if (op->ec == net::error::operation_aborted && state_->read_done && state_->read_ec) {
      // Beast hands a stream's first error to one operation and aborts the
      // others: a read under way saw why the connection ended.
      return Error(state_->read_ec.message());
    }
    if (op->ec) return Error(op->ec.message());
    return {};
  }

  std::unique_ptr<net::io_context> ioc_;
  std::shared_ptr<ssl::context> ctx_;
  std::unique_ptr<Stream> ws_;
  std::shared_ptr<ReadState> state_;
  Duration read_timeout_;
  Duration write_timeout_;
  bool close_sent_ = false;
};

// Connects to the addresses one after the other; each attempt may take the
// time left until the deadline, but at least kMinWait.
Result<tcp::socket> connect_first(net::io_context& ioc, const std::vector<tcp::endpoint>& addresses,
                                  Steady::time_point deadline) {
  Error last;
  for (const auto& ep : addresses) {
    tcp::socket s(ioc);
    error_code ec;
    s.open(ep.protocol(), ec);
    if (ec) {
      last = Error(ec.message());
      continue;
    }
    auto op = std::make_shared<OpState>();
    s.async_connect(ep, [op](error_code e) {
      op->ec = e;
      op->done = true;
    });
    if (!run_until(ioc, [&] { return op->done; }, time_left(deadline))) {
      s.close(ec);
      run_until(ioc, [&] { return op->done; }, kSettle);
      last = Error(timed_out_text());
      continue;
    }
    if (op->ec) {
      s.close(ec);
      last = Error(op->ec.message());
      continue;
    }
    return s;
  }
  return last;
}

template <class Next>
Status websocket_handshake(net::io_context& ioc, websocket::stream<Next>& ws, const WebSocketTarget& target,
                           Steady::time_point deadline) {
  // Only the headers of the standard client handshake; Beast adds no
  // User-Agent of its own in this version, and permessage-deflate is off.
  ws.set_option(websocket::stream_base::decorator(
      [](websocket::request_type& req) { req.erase(beast::http::field::user_agent); }));
  ws.auto_fragment(false);  // one message, one frame
  auto op = std::make_shared<OpState>();
  ws.async_handshake(target.host_header, target.target, [op](error_code ec) {
    op->ec = ec;
    op->done = true;
  });
  if (!run_until(ioc, [&] { return op->done; }, time_left(deadline))) {
    error_code ec;
    beast::get_lowest_layer(ws).close(ec);
    run_until(ioc, [&] { return op->done; }, kSettle);
    return Error(fmt::format("WebSocket handshake: {}", timed_out_text()));
  }
  if (op->ec) return Error(op->ec.message());
  return {};
}

Status tls_handshake(net::io_context& ioc, ssl::stream<tcp::socket>& tls, const std::string& host,
                     Steady::time_point deadline) {
  SSL* native = tls.native_handle();
  if (is_ip_literal(host)) {
    // No server name indication for an address; the certificate must name it.
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(native), host.c_str());
  } else {
    SSL_set_tlsext_host_name(native, host.c_str());
    SSL_set_hostflags(native, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    SSL_set1_host(native, host.c_str());
  }
  auto op = std::make_shared<OpState>();
  tls.async_handshake(ssl::stream_base::client, [op](error_code ec) {
    op->ec = ec;
    op->done = true;
  });
  if (!run_until(ioc, [&] { return op->done; }, time_left(deadline))) {
    error_code ec;
    tls.lowest_layer().close(ec);
    run_until(ioc, [&] { return op->done; }, kSettle);
    return Error(fmt::format("TLS handshake: {}", timed_out_text()));
  }
  if (op->ec) {
    long verify = SSL_get_verify_result(native);
    if (verify != X509_V_OK)
      return Error(fmt::format("TLS handshake: {} ({})", op->ec.message(), X509_verify_cert_error_string(verify)));
    return Error(fmt::format("TLS handshake: {}", op->ec.message()));
  }
  return {};
}

Result<std::shared_ptr<ssl::context>> make_tls_context(const std::string& extra_ca_pem) {
  auto ctx = std::make_shared<ssl::context>(ssl::context::tls_client);
  SSL_CTX_set_min_proto_version(ctx->native_handle(), TLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(ctx->native_handle(), TLS1_3_VERSION);
  ctx->set_verify_mode(ssl::verify_peer);
  error_code ec;
  ctx->set_default_verify_paths(ec);
  if (ec) return Error("load the system's certificate store", Error(ec.message()));
  if (!extra_ca_pem.empty()) {
    ctx->add_certificate_authority(net::buffer(extra_ca_pem), ec);
    if (ec) return Error("load the extra certification authority", Error(ec.message()));
  }
  return ctx;
}

}  // namespace

std::unique_ptr<BeastWebSocketConnector> BeastWebSocketConnector::trusting_extra_ca_for_tests(std::string ca_pem) {
  auto c = std::make_unique<BeastWebSocketConnector>();
  c->extra_ca_pem_ = std::move(ca_pem);
  return c;
}

Result<std::unique_ptr<WebSocket>> BeastWebSocketConnector::connect(const WebSocketTarget& target,
                                                                    const WebSocketLimits& limits) {
  auto deadline = Steady::now() + limits.connect_timeout;
  auto ioc = std::make_unique<net::io_context>(1);

  error_code ec;
  tcp::resolver resolver(*ioc);
  // No AI_ADDRCONFIG: a loopback literal must resolve on a machine without
  // other addresses of its family.
  auto results = resolver.resolve(target.host, std::to_string(target.port), tcp::resolver::flags(), ec);
  if (ec) return Error(fmt::format("resolve {}", target.host), Error(ec.message()));
  if (results.empty()) return Error(fmt::format("no address for {}", target.host));
  std::vector<tcp::endpoint> addresses;
  for (const auto& r : results) {
    // Unencrypted connections never leave the machine.
    if (!target.tls && !r.endpoint().address().is_loopback()) continue;
    addresses.push_back(r.endpoint());
  }
  if (addresses.empty()) return Error(fmt::format("ws:// is allowed only to loopback addresses, not {}", target.host));

  auto sock = connect_first(*ioc, addresses, deadline);
  if (!sock) return sock.error();
  sock->set_option(tcp::no_delay(true), ec);  // a failure only costs latency

  if (!target.tls) {
    auto ws = std::make_unique<websocket::stream<tcp::socket>>(std::move(*sock));
    if (auto st = websocket_handshake(*ioc, *ws, target, deadline); !st) return st.error();
    return std::unique_ptr<WebSocket>(
        std::make_unique<BeastWebSocket<tcp::socket>>(std::move(ioc), nullptr, std::move(ws), limits));
  }

  std::shared_ptr<ssl::context> ctx;
  {
    std::lock_guard lock(ctx_mutex_);
    if (!ctx_) {
      auto made = make_tls_context(extra_ca_pem_);
      if (!made) return made.error();
      ctx_ = *made;
    }
    ctx = ctx_;
  }
  using Tls = ssl::stream<tcp::socket>;
  auto ws = std::make_unique<websocket::stream<Tls>>(std::move(*sock), *ctx);
  if (auto st = tls_handshake(*ioc, ws->next_layer(), target.host, deadline); !st) return st.error();
  if (auto st = websocket_handshake(*ioc, *ws, target, deadline); !st) return st.error();
  return std::unique_ptr<WebSocket>(
      std::make_unique<BeastWebSocket<Tls>>(std::move(ioc), std::move(ctx), std::move(ws), limits));
}

}  // namespace ravlen::platform::os
