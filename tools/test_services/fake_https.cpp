#include "fake_https.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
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

namespace ravlen::testing {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

[[noreturn]] void fail(const char* what) { throw std::runtime_error(std::string("test TLS: ") + what); }

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using Cert = std::unique_ptr<X509, X509Free>;

Pkey new_key() {
  Pkey key(EVP_EC_gen("P-256"));
  if (!key) fail("key generation");
  return key;
}

void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) fail("certificate extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

Cert new_cert(EVP_PKEY* key, const char* common_name, long serial) {
  Cert cert(X509_new());
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7 * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(cert.get()), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  return cert;
}

std::string pem_of(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<size_t>(n));
  BIO_free(bio);
  return out;
}

std::string key_pem(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<size_t>(n));
  BIO_free(bio);
  return out;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

}  // namespace

struct TestCa::Keys {
  Pkey key;
  Cert cert;
  mutable long serial = 1;
};

TestCa::TestCa() : keys_(std::make_unique<Keys>()) {
  keys_->key = new_key();
  keys_->cert = new_cert(keys_->key.get(), "Amber Pelican test CA", keys_->serial++);
  X509* c = keys_->cert.get();
  X509_set_issuer_name(c, X509_get_subject_name(c));
  add_ext(c, c, NID_basic_constraints, "critical,CA:TRUE");
  add_ext(c, c, NID_key_usage, "critical,keyCertSign,cRLSign");
  add_ext(c, c, NID_subject_key_identifier, "hash");
  if (!X509_sign(c, keys_->key.get(), EVP_sha256())) fail("signing the CA");
  cert_pem_ = pem_of(c);
}

TestCa::~TestCa() = default;

TlsIdentity TestCa::server_identity(const std::string& alt_names) const {
  Pkey key = new_key();
  Cert cert = new_cert(key.get(), "loopback test server", keys_->serial++);
  X509_set_issuer_name(cert.get(), X509_get_subject_name(keys_->cert.get()));
  add_ext(cert.get(), keys_->cert.get(), NID_basic_constraints, "critical,CA:FALSE");
  add_ext(cert.get(), keys_->cert.get(), NID_key_usage, "critical,digitalSignature");
  add_ext(cert.get(), keys_->cert.get(), NID_ext_key_usage, "serverAuth");
  add_ext(cert.get(), keys_->cert.get(), NID_subject_alt_name, alt_names.c_str());
  add_ext(cert.get(), keys_->cert.get(), NID_authority_key_identifier, "keyid:always");
  if (!X509_sign(cert.get(), keys_->key.get(), EVP_sha256())) fail("signing a server certificate");
  return TlsIdentity{pem_of(cert.get()), key_pem(key.get())};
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
      if (stopping) break;
      if (ec) continue;
      // A client that never sends must not keep the server from stopping.
      timeval limit{10, 0};
      ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
      std::lock_guard lock(mutex);
      connections.emplace_back([this, s = std::move(socket)]() mutable { serve(std::move(s)); });
    }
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
      std::lock_guard lock(mutex);
      recorded.push_back(rec);
    }
    Reply reply = handler(rec);
    if (reply.status == 0) return;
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
    res.prepare_payload();
    http::write(stream, res, ec);
    // Send close_notify without waiting for the client's.
    SSL_shutdown(stream.native_handle());
  }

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
  socklen_t len = sizeof addr;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
}

RefusedPort::~RefusedPort() { ::close(fd_); }

}  // namespace ravlen::testing
