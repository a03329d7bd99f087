// Serves the program's embedded page over plain HTTP on 127.0.0.1, answering
// every request exactly as the shell answers the web view: the same table,
// bytes, content types and security policy (assets::serve_asset_request).
// For the page tests and the page benchmark, which drive a browser against it.
//
//   ravlen-page-server
// prints "listening http://127.0.0.1:<port>" once it accepts connections and
// serves until it is ended by a signal or its standard input closes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

#include "shell/assets.h"

namespace {

constexpr size_t kMaxRequestHead = 16 * 1024;

bool send_all(int fd, const std::string& data) {
  size_t at = 0;
  while (at < data.size()) {
    ssize_t n = ::send(fd, data.data() + at, data.size() - at, MSG_NOSIGNAL);
    if (n <= 0) return false;
    at += static_cast<size_t>(n);
  }
  return true;
}

// Reads the request head (up to the blank line), at most kMaxRequestHead bytes.
bool read_head(int fd, std::string& head) {
  char buf[4096];
  while (head.find("\r\n\r\n") == std::string::npos) {
    if (head.size() >= kMaxRequestHead) return false;
    ssize_t n = ::recv(fd, buf, std::min(sizeof buf, kMaxRequestHead - head.size()), 0);
    if (n <= 0) return false;
    head.append(buf, static_cast<size_t>(n));
  }
  return true;
}

std::string reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    default: return "Error";
  }
}

void answer(int fd, int status, const std::string& type, const std::string& extra_headers, const std::string& body,
            bool with_body) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\n" +
                     "Content-Type: " + type + "\r\n" + "Content-Length: " + std::to_string(body.size()) +
                     "\r\n" + "Cache-Control: no-store\r\n" + extra_headers + "Connection: close\r\n\r\n";
  send_all(fd, with_body ? head + body : head);
}

void serve_connection(int fd) {
  timeval limit{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::string head;
  if (!read_head(fd, head)) {
    answer(fd, 400, "text/plain", "", "", true);
    ::close(fd);
    return;
  }
  // "GET /path HTTP/1.1"
  std::string line = head.substr(0, head.find("\r\n"));
  size_t sp1 = line.find(' ');
  size_t sp2 = sp1 == std::string::npos ? sp1 : line.find(' ', sp1 + 1);
  if (sp2 == std::string::npos) {
    answer(fd, 400, "text/plain", "", "", true);
    ::close(fd);
    return;
  }
  std::string method = line.substr(0, sp1);
  std::string target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  if (method != "GET" && method != "HEAD") {
    answer(fd, 405, "text/plain", "", "", true);
    ::close(fd);
    return;
  }
  ravlen::assets::AssetResponse r = ravlen::assets::serve_asset_request(ravlen::assets::app_assets(), target);
  std::string extra;
  if (r.content_security_policy) extra = "Content-Security-Policy: " + *r.content_security_policy + "\r\n";
  answer(fd, r.status, r.content_type, extra, r.body, method == "GET");
  ::close(fd);
}

}  // namespace

int main() {
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener, 64) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    std::perror("page_server");
    return 1;
  }
  std::printf("listening http://127.0.0.1:%d\n", ntohs(addr.sin_port));
  std::fflush(stdout);
  pollfd fds[2] = {{listener, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
  while (true) {
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
      char c;
      if (::read(STDIN_FILENO, &c, 1) <= 0) break;
    }
    if (fds[0].revents & POLLIN) {
      int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) std::thread(serve_connection, fd).detach();
    }
  }
  ::close(listener);
  return 0;
}
