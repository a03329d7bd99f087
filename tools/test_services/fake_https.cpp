/*
 * Runs a loopback TLS server on Boost.Asio and Beast, with one thread accepting and one more for
 * each connection, and supplies the certificates and the refusing port used beside it. The server
 * is bound and listening before run() starts; an accepted socket goes to serve(), which does the
 * handshake, reads one request, logs it, asks the handler and writes the reply. The request log
 * and the list of connection threads share one mutex. Destruction joins those threads, so a
 * handler that is holding its answer must be let go first.
 */
#include "fake_https.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <fstream>
#include <stdexcept>

#include "test_authority.h"

namespace ravlen::testing {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

[[noreturn]] void fail(const char* what) { throw std::runtime_error(std::string("test TLS: ") + what); }

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // The casts matter: std::tolower is undefined for negative values, which a plain char can hold.
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

}  // namespace

struct TestCa::Keys {
  TestAuthority authority;
};

// cert_pem_ is read from keys_, so keys_ has to stay declared first in the class.
TestCa::TestCa() : keys_(std::make_unique<Keys>()), cert_pem_(keys_->authority.cert_pem()) {}

// Defined here because the unique_ptr can only delete Keys where that type is complete.
TestCa::~TestCa() = default;

TlsIdentity TestCa::server_identity(const std::string& alt_names) const {
  auto issued = keys_->authority.issue("loopback test server", alt_names);
  return TlsIdentity{std::move(issued.cert_pem), std::move(issued.key_pem)};
}

void TestCa::write_cert(const std::filesystem::path& file) const { std::ofstream(file, std::ios::binary) << cert_pem_; }

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (iequals(k, name)) return v;
  return std::nullopt;
}

struct FakeHttpsServer::Impl {
  Impl(const TlsIdentity& identity, Handler h)
      : tls(asio::ssl::context::tls_server), acceptor(io), handler(std::move(h)) {
    tls.use_certificate_chain(asio::buffer(identity.cert_pem));
    tls.use_private_key(asio::buffer(identity.key_pem), asio::ssl::context::pem);
    // Port 0 lets the system pick a free port, which the outer constructor reads back from the
    // acceptor.
    tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    acceptor.open(endpoint.protocol());
    acceptor.bind(endpoint);
    acceptor.listen();
  }

  void run() {
    while (!stopping) {
      tcp::socket socket(io);
      boost::system::error_code ec;
      acceptor.accept(socket, ec);
      // The connection that ends the wait in accept() comes from the destructor and is dropped
      // unserved.
      if (stopping) break;
      if (ec) continue;
      // A client that never sends must not keep the server from stopping.
      timeval limit{10, 0};
      ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
      std::lock_guard lock(mutex);
      connections.emplace_back([this, s = std::move(socket)]() mutable { serve(std::move(s)); });
    }
    // The threads are taken out under the lock but joined without it: serve() locks the same mutex
    // to log its request, so joining while holding it could deadlock.
    std::vector<std::thread> running;
    {
      std::lock_guard lock(mutex);
      running.swap(connections);
    }
    for (auto& t : running) t.join();
  }

  void serve(tcp::socket socket) {
    boost::system::error_code ec;
    asio::ssl::stream<tcp::socket> stream(std::move(socket), tls);
    stream.handshake(asio::ssl::stream_base::server, ec);
    if (ec) return;  // e.g. a client that refused our certificate
    boost::beast::flat_buffer buffer;
    http::request<http::string_body> req;
    http::read(stream, buffer, req, ec);
    if (ec) return;
    RecordedRequest rec;
    rec.method = std::string(req.method_string());
    rec.target = std::string(req.target());
    for (const auto& field : req) rec.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    rec.body = req.body();
    {
      // Logged before the handler runs, so a test can see a request whose answer is still held
      // back. The lock ends with this block, which keeps a waiting handler from blocking other
      // connections or requests().
      std::lock_guard lock(mutex);
      recorded.push_back(rec);
    }
    Reply reply = handler(rec);
    if (reply.status == 0) return;
    // Written by hand because Beast would send a body that matches its length. With a 10-byte body
    // and cut_after 4, the header announces 10 bytes and 4 follow. The reply's own headers are not
    // sent on this path.
    if (reply.cut_after) {
      std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " OK\r\nContent-Length: " +
                         std::to_string(reply.body.size()) + "\r\nConnection: close\r\n\r\n";
      asio::write(stream, asio::buffer(head + reply.body.substr(0, *reply.cut_after)), ec);
      SSL_shutdown(stream.native_handle());
      return;
    }
    http::response<http::string_body> res{static_cast<http::status>(reply.status), 11};
    for (const auto& [k, v] : reply.headers) res.set(k, v);
    res.set(http::field::connection, "close");
    res.body() = reply.body;
    // Sets Content-Length from the body, so it has to come after the body is assigned.
    res.prepare_payload();
    http::write(stream, res, ec);
    // Send close_notify without waiting for the client's.
    SSL_shutdown(stream.native_handle());
  }

  // Stays ahead of acceptor, which is constructed on it and must be destroyed before it.
  asio::io_context io;
  asio::ssl::context tls;
  tcp::acceptor acceptor;
  Handler handler;
  std::atomic<bool> stopping{false};
  mutable std::mutex mutex;
  std::vector<RecordedRequest> recorded;
  std::vector<std::thread> connections;
  std::thread thread;
};

FakeHttpsServer::FakeHttpsServer(const TlsIdentity& identity, Handler handler)
    : impl_(std::make_unique<Impl>(identity, std::move(handler))) {
  port_ = impl_->acceptor.local_endpoint().port();
  impl_->thread = std::thread([this] { impl_->run(); });
}

FakeHttpsServer::~FakeHttpsServer() {
  // Set before the wake-up connection: otherwise run() could take that connection for a client and
  // go back to waiting in accept().
  impl_->stopping = true;
  // Wake the blocking accept with a connection of our own.
  {
    asio::io_context io;
    tcp::socket wake(io);
    boost::system::error_code ec;
    wake.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_), ec);
  }
  impl_->thread.join();
}

std::vector<RecordedRequest> FakeHttpsServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->recorded;
}

void FakeHttpsServer::clear() {
  std::lock_guard lock(impl_->mutex);
  impl_->recorded.clear();
}

RefusedPort::RefusedPort() {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) fail("socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) fail("bind");
  // The bind asked for port 0, so the number actually assigned has to be read back. The descriptor
  // stays open until destruction, which keeps the port reserved.
  socklen_t len = sizeof addr;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
}

RefusedPort::~RefusedPort() { ::close(fd_); }

}  // namespace ravlen::testing
