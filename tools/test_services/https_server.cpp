/*
 * Serves HTTPS on loopback directly over OpenSSL and POSIX sockets, with a single thread that
 * takes connections in turn. The constructor loads the certificate and key, opens the listening
 * socket and the stop pipe, and starts the thread last. serve() waits on both descriptors and
 * passes an accepted socket to handle(), which reads one request, calls the handler and writes its
 * response. A handler that blocks therefore holds up later clients and the destructor too.
 */
#include "https_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace ravlen::testing {

struct HttpsServer::Tls {
  SSL_CTX* ctx = nullptr;
  ~Tls() {
    if (ctx) SSL_CTX_free(ctx);
  }
};

namespace {

int bind_loopback(uint16_t& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw std::runtime_error("bind");
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}

const char* reason_phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

// Returns false when the peer closes, a read fails or times out, or the request line lacks its two
// spaces; the caller then closes the connection without calling the handler.
bool read_request(SSL* ssl, HttpRequest& req) {
  std::string data;
  char buf[4096];
  size_t header_end;
  while ((header_end = data.find("\r\n\r\n")) == std::string::npos) {
    int n = SSL_read(ssl, buf, sizeof buf);
    if (n <= 0) return false;
    data.append(buf, static_cast<size_t>(n));
  }
  std::string head = data.substr(0, header_end);
  // A read may run past the blank line, so whatever followed it is already the start of the body;
  // the 4 skips the two line ends.
  req.body = data.substr(header_end + 4);
  size_t line_end = head.find("\r\n");
  std::string first = head.substr(0, line_end);
  size_t sp1 = first.find(' ');
  size_t sp2 = first.find(' ', sp1 + 1);
  if (sp1 == std::string::npos || sp2 == std::string::npos) return false;
  req.method = first.substr(0, sp1);
  // For "POST /api/diag HTTP/1.1" the spaces are at 4 and 14, so the target is the 9 characters
  // from 5.
  req.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
  size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
  while (pos < head.size()) {
    size_t end = head.find("\r\n", pos);
    // The last header line has no line end of its own, since head stops before the blank line; pos
    // then moves past the size and ends the loop.
    if (end == std::string::npos) end = head.size();
    std::string line = head.substr(pos, end - pos);
    size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::string name = line.substr(0, colon);
      // Lower case makes the content-length lookup below work however the client spells it. A
      // repeated header keeps its last value.
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
      size_t v = line.find_first_not_of(' ', colon + 1);
      req.headers[name] = v == std::string::npos ? std::string() : line.substr(v);
    }
    pos = end + 2;
  }
  size_t length = 0;
  if (auto it = req.headers.find("content-length"); it != req.headers.end()) length = std::stoul(it->second);
  // Counts the bytes that came with the headers: if 4 of 10 are already here, only the other 6 are
  // awaited. Without a Content-Length nothing more is read.
  while (req.body.size() < length) {
    int n = SSL_read(ssl, buf, sizeof buf);
    if (n <= 0) return false;
    req.body.append(buf, static_cast<size_t>(n));
  }
  return true;
}

void write_all(SSL* ssl, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    int n = SSL_write(ssl, data.data() + done, static_cast<int>(data.size() - done));
    // A failed write ends only this answer; the server goes on to the next connection.
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

}  // namespace

HttpsServer::HttpsServer(const tools::TestTls& certs, Handler handler)
    : handler_(std::move(handler)), tls_(std::make_unique<Tls>()) {
  tls_->ctx = SSL_CTX_new(TLS_server_method());
  BIO* cb = BIO_new_mem_buf(certs.cert_pem.data(), static_cast<int>(certs.cert_pem.size()));
  X509* cert = PEM_read_bio_X509(cb, nullptr, nullptr, nullptr);
  BIO_free(cb);
  BIO* kb = BIO_new_mem_buf(certs.key_pem.data(), static_cast<int>(certs.key_pem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(kb, nullptr, nullptr, nullptr);
  BIO_free(kb);
  if (!cert || !key || SSL_CTX_use_certificate(tls_->ctx, cert) != 1 || SSL_CTX_use_PrivateKey(tls_->ctx, key) != 1)
    throw std::runtime_error("test server certificate");
  // The context holds its own references to both, so these can be released.
  X509_free(cert);
  EVP_PKEY_free(key);
  listen_fd_ = bind_loopback(port_);
  if (::listen(listen_fd_, 16) != 0) throw std::runtime_error("listen");
  if (::pipe2(stop_pipe_, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  thread_ = std::thread([this] { serve(); });
}

HttpsServer::~HttpsServer() {
  // The byte makes the pipe readable and wakes poll(). The descriptors are closed only after the
  // join, because the thread uses them until then.
  char c = 1;
  (void)::write(stop_pipe_[1], &c, 1);
  if (thread_.joinable()) thread_.join();
  ::close(listen_fd_);
  ::close(stop_pipe_[0]);
  ::close(stop_pipe_[1]);
}

std::string HttpsServer::base_url() const { return "https://127.0.0.1:" + std::to_string(port_); }

void HttpsServer::serve() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    // Looked at before the listening socket, so stopping wins over a client that is waiting. The
    // byte is never read, so the signal stays up.
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Ten seconds for each socket read or write, so a silent client cannot occupy the only serving
    // thread for good.
    timeval tv{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    handle(fd);
    ::close(fd);
  }
}

void HttpsServer::handle(int fd) {
  SSL* ssl = SSL_new(tls_->ctx);
  SSL_set_fd(ssl, fd);
  HttpRequest req;
  if (SSL_accept(ssl) == 1 && read_request(ssl, req)) {
    HttpResponse resp = handler_(req);
    // A dropped answer skips the TLS shutdown as well, so the client sees the connection end
    // without any HTTP response.
    if (!resp.drop) {
      std::string out = "HTTP/1.1 " + std::to_string(resp.status) + " " + reason_phrase(resp.status) + "\r\n";
      out += "Content-Type: " + resp.content_type + "\r\n";
      out += "Content-Length: " + std::to_string(resp.body.size()) + "\r\nConnection: close\r\n\r\n";
      out += resp.body;
      write_all(ssl, out);
      SSL_shutdown(ssl);
    }
  }
  SSL_free(ssl);
  // OpenSSL keeps its error queue per thread, and this thread serves the next connection too, so
  // errors from a failed handshake are cleared here.
  ERR_clear_error();
}

uint16_t unused_port() {
  uint16_t port = 0;
  int fd = bind_loopback(port);
  ::close(fd);
  return port;
}

}  // namespace ravlen::testing
