/*
 * Accepts WebSocket clients on loopback and plays the same script to each of them on a thread of
 * its own. accept_loop registers a Conn for an accepted socket, play carries out the steps and
 * fills that Conn with the handshake and the received frames, and the query and wait methods read
 * it from the test's thread. mutex_ guards this shared state and cv_ announces changes to it;
 * script_ and tls_ stay unchanged once the acceptor thread runs. Stopping needs a fixed order: the
 * flag and the socket shutdowns, then the acceptor thread, then the connection threads.
 */
#include "fake_cloud.h"

#include <sys/socket.h>

#include <algorithm>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <fmt/format.h>

#include "ravlen/json.h"

namespace ravlen::tools {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
using boost::system::error_code;

namespace step {
ScriptStep wait_for(std::string type) { return {ScriptStep::Op::WaitText, std::move(type)}; }
ScriptStep wait_binaries(size_t count) { return {ScriptStep::Op::WaitBinaries, {}, std::nullopt, count}; }
ScriptStep send(std::string text) { return {ScriptStep::Op::SendText, std::move(text)}; }
ScriptStep send_binary(std::string bytes) { return {ScriptStep::Op::SendBinary, std::move(bytes)}; }
ScriptStep ping(std::string payload) { return {ScriptStep::Op::Ping, std::move(payload)}; }
ScriptStep close(std::optional<uint16_t> code, std::string reason) {
  return {ScriptStep::Op::Close, std::move(reason), code};
}
ScriptStep drop() { return {ScriptStep::Op::Drop}; }
ScriptStep wait_signal() { return {ScriptStep::Op::WaitSignal}; }
}  // namespace step

struct FakeCloudService::Conn {
  int fd = -1;  // while the socket is open; for shutting it down at stop
  std::optional<Handshake> handshake;
  std::vector<ReceivedFrame> frames;
  bool ended = false;
};

struct FakeCloudService::Impl {
  net::io_context ioc;
  tcp::acceptor acceptor{ioc};
  std::optional<ssl::context> tls;
};

// 2 header bytes, the extended length, the 4-byte mask, the payload.
size_t client_frame_bytes(size_t payload) {
  // Lengths up to 125 fit in the second header byte, up to 65535 take 2 more bytes, larger ones 8.
  // A payload of 125 gives 2 + 0 + 4 + 125 = 131, one of 126 gives 2 + 2 + 4 + 126 = 134.
  size_t ext = payload < 126 ? 0 : (payload < 65536 ? 2 : 8);
  return 2 + ext + 4 + payload;
}

namespace {

// Empty unless the text is a JSON object with a string "type", so other text frames do not break a
// wait, they just fail to match.
std::string type_of(const std::string& text) {
  auto parsed = json::parse_strict(text);
  if (!parsed || !parsed->is_object()) return {};
  auto it = parsed->find("type");
  if (it == parsed->end() || !it->is_string()) return {};
  return it->get<std::string>();
}

}  // namespace

FakeCloudService::FakeCloudService(Script script, std::optional<TestTls> tls)
    : script_(std::move(script)), tls_(std::move(tls)), impl_(std::make_unique<Impl>()) {
  if (tls_) {
    impl_->tls.emplace(ssl::context::tls_server);
    impl_->tls->use_certificate_chain(net::buffer(tls_->cert_pem));
    impl_->tls->use_private_key(net::buffer(tls_->key_pem), ssl::context::pem);
  }
  tcp::endpoint ep(net::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(ep.protocol());
  impl_->acceptor.set_option(net::socket_base::reuse_address(true));
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen();
  // Read back before the acceptor thread starts, so port() and url() are valid and clients can
  // connect as soon as the constructor returns.
  port_ = impl_->acceptor.local_endpoint().port();
  acceptor_ = std::thread([this] { accept_loop(); });
}

FakeCloudService::~FakeCloudService() {
  {
    std::lock_guard lock(mutex_);
    // Under the lock, accept_loop has either registered its connection, which is then shut down
    // here, or will see stopping_ and return. The shutdowns wake threads blocked in accept or
    // read; the notification wakes those in a WaitSignal step.
    stopping_ = true;
    cv_.notify_all();
    ::shutdown(impl_->acceptor.native_handle(), SHUT_RDWR);
    for (auto& c : conns_)
      if (c->fd >= 0) ::shutdown(c->fd, SHUT_RDWR);
  }
  // Only accept_loop adds threads, so the list is final after this join. The connection threads
  // are joined without the lock because they need it to finish.
  acceptor_.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    threads.swap(threads_);
  }
  for (auto& t : threads) t.join();
}

std::string FakeCloudService::url(const std::string& host) const {
  return fmt::format("{}://{}:{}/v1/stream", tls_ ? "wss" : "ws", host, port_);
}

void FakeCloudService::accept_loop() {
  for (;;) {
    tcp::socket s(impl_->ioc);
    error_code ec;
    impl_->acceptor.accept(s, ec);
    std::lock_guard lock(mutex_);
    // A connection aborted before it was accepted is skipped below; any other error ends the loop.
    if (stopping_ || (ec && ec != net::error::connection_aborted)) return;
    if (ec) continue;
    auto conn = std::make_shared<Conn>();
    conn->fd = s.native_handle();
    // Entries are never removed, so a connection's index is its order of acceptance and stays
    // valid after it ends.
    conns_.push_back(conn);
    threads_.emplace_back([this, conn, sock = std::make_shared<tcp::socket>(std::move(s))]() mutable {
      if (tls_) {
        auto ws = std::make_unique<websocket::stream<ssl::stream<tcp::socket>>>(std::move(*sock), *impl_->tls);
        error_code ec;
        ws->next_layer().handshake(ssl::stream_base::server, ec);
        if (!ec) play(*ws, *conn);
        // The destructor shuts down this descriptor under the same lock. Clearing it before the
        // socket closes keeps that call from hitting a number the system has since reused.
        std::lock_guard lock(mutex_);
        conn->fd = -1;  // closed right below, outside the lock
      } else {
        auto ws = std::make_unique<websocket::stream<tcp::socket>>(std::move(*sock));
        play(*ws, *conn);
        std::lock_guard lock(mutex_);
        conn->fd = -1;
      }
      std::lock_guard lock(mutex_);
      // Also reached after a failed TLS handshake, so wait_ended does not run to its limit in that
      // case.
      conn->ended = true;
      cv_.notify_all();
    });
  }
}

template <class Ws>
void FakeCloudService::play(Ws& ws, Conn& conn) {
  auto record = [&](ReceivedFrame f) {
    std::lock_guard lock(mutex_);
    conn.frames.push_back(std::move(f));
    cv_.notify_all();
  };
  // Beast calls this from within a read, so a pong that arrives during a SendText or WaitSignal
  // step is recorded at the next read. Pings from the client match neither branch and are not
  // recorded.
  ws.control_callback([&](websocket::frame_type kind, beast::string_view payload) {
    if (kind == websocket::frame_type::pong) {
      record({ReceivedFrame::Kind::Pong, std::string(payload), std::nullopt, client_frame_bytes(payload.size())});
    } else if (kind == websocket::frame_type::close) {
      auto cr = ws.reason();
      std::optional<uint16_t> code;
      if (cr.code != websocket::close_code::none) code = cr.code;
      // A status takes 2 bytes before the reason: 1000 with "bye" is a payload of 5 and 11 bytes
      // on the wire. Without a status the payload is empty, 6 bytes on the wire.
      size_t n = code ? 2 + cr.reason.size() : 0;
      record({ReceivedFrame::Kind::Close, std::string(cr.reason.data(), cr.reason.size()), code,
              client_frame_bytes(n)});
    }
  });

  error_code ec;
  beast::flat_buffer buf;
  http::request<http::string_body> req;
  // The request is read here and not by accept, so that it can be recorded. It is stored before
  // the upgrade and stays available if that fails.
  http::read(ws.next_layer(), buf, req, ec);
  if (ec) return;
  {
    Handshake h{std::string(req.target()), std::string(req[http::field::host]), {}};
    for (const auto& f : req) h.header_names.emplace_back(f.name_string());
    std::lock_guard lock(mutex_);
    conn.handshake = std::move(h);
  }
  ws.accept(req, ec);
  if (ec) return;
  ws.auto_fragment(false);

  auto read_one = [&]() -> bool {
    beast::flat_buffer b;
    ws.read(b, ec);
    if (ec) return false;
    std::string payload = beast::buffers_to_string(b.data());
    size_t wire = client_frame_bytes(payload.size());
    record({ws.got_text() ? ReceivedFrame::Kind::Text : ReceivedFrame::Kind::Binary, std::move(payload),
            std::nullopt, wire});
    return true;
  };
  // Looks at all frames since the connection began, so one that arrived during an earlier step
  // counts too. Two waits for the same type are met by one frame, and a wait for 3 binaries after
  // a wait for 2 needs one more.
  auto seen = [&](const ScriptStep& s) {
    std::lock_guard lock(mutex_);
    if (s.op == ScriptStep::Op::WaitText)
      return std::any_of(conn.frames.begin(), conn.frames.end(), [&](const ReceivedFrame& f) {
        return f.kind == ReceivedFrame::Kind::Text && type_of(f.payload) == s.text;
      });
    return static_cast<size_t>(std::count_if(conn.frames.begin(), conn.frames.end(), [](const ReceivedFrame& f) {
             return f.kind == ReceivedFrame::Kind::Binary;
           })) >= s.count;
  };

  for (const auto& s : script_) {
    switch (s.op) {
      case ScriptStep::Op::WaitText:
      case ScriptStep::Op::WaitBinaries:
        while (!seen(s))
          if (!read_one()) return;
        break;
      case ScriptStep::Op::SendText:
        ws.text(true);
        ws.write(net::buffer(s.text), ec);
        if (ec) return;
        break;
      case ScriptStep::Op::SendBinary:
        ws.binary(true);
        ws.write(net::buffer(s.text), ec);
        if (ec) return;
        break;
      case ScriptStep::Op::Ping:
        ws.ping(websocket::ping_data(s.text.c_str()), ec);
        if (ec) return;
        break;
      case ScriptStep::Op::Close: {
        websocket::close_reason cr;
        // The reason can only travel behind a status, so without a code it is left out.
        if (s.code) {
          cr.code = *s.code;
          cr.reason = s.text;
        }
        ws.close(cr, ec);
        return;
      }
      case ScriptStep::Op::WaitSignal: {
        std::unique_lock lock(mutex_);
        // signalled_ is never reset, so one signal() also lets later WaitSignal steps and later
        // connections pass. Nothing is read from the client during this wait.
        cv_.wait(lock, [&] { return signalled_ || stopping_; });
        if (stopping_) return;
        break;
      }
      case ScriptStep::Op::Drop:
        // Acts on the TCP socket beneath the WebSocket and TLS layers, so neither of them gets to
        // say goodbye.
        beast::get_lowest_layer(ws).shutdown(tcp::socket::shutdown_both, ec);
        return;
    }
  }
  // Reading on lets Beast answer pings and a Close from the client. The loop ends when a read
  // fails, which the destructor's shutdown also causes.
  while (read_one()) {
  }
}

void FakeCloudService::signal() {
  std::lock_guard lock(mutex_);
  signalled_ = true;
  cv_.notify_all();
}

size_t FakeCloudService::connections() const {
  std::lock_guard lock(mutex_);
  return conns_.size();
}

std::vector<ReceivedFrame> FakeCloudService::frames(size_t connection) const {
  std::lock_guard lock(mutex_);
  if (connection >= conns_.size()) return {};
  return conns_[connection]->frames;
}

std::optional<Handshake> FakeCloudService::handshake(size_t connection) const {
  std::lock_guard lock(mutex_);
  if (connection >= conns_.size()) return std::nullopt;
  return conns_[connection]->handshake;
}

std::vector<std::string> FakeCloudService::texts(size_t connection) const {
  std::vector<std::string> out;
  for (const auto& f : frames(connection))
    if (f.kind == ReceivedFrame::Kind::Text) out.push_back(f.payload);
  return out;
}

bool FakeCloudService::wait_for_text(const std::string& type, size_t connection,
                                     std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, limit, [&] {
    // A connection not yet accepted is simply not a match, so a test may start waiting before its
    // client connects.
    if (connection >= conns_.size()) return false;
    for (const auto& f : conns_[connection]->frames)
      if (f.kind == ReceivedFrame::Kind::Text && type_of(f.payload) == type) return true;
    return false;
  });
}

bool FakeCloudService::wait_ended(size_t connection, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, limit, [&] { return connection < conns_.size() && conns_[connection]->ended; });
}

}  // namespace ravlen::tools
