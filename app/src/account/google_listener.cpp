// The loopback listener and its wait for the browser's callback.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "account/google.h"

namespace ravlen::google {

namespace {

// Errors of accept(2) that concern only the connection being accepted: the
// listener stays good and the wait goes on.
bool transient_accept_error(int e) {
  // Linux reports network errors already pending on a new connection through accept, so these say
  // nothing about the listener. Others, such as EMFILE, take the default branch and end the wait.
  switch (e) {
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
      return true;
    default:
      return false;
  }
}

// Waits up to one poll interval for `events` on fd.
bool wait_ready(int fd, short events) {
  pollfd p{fd, events, 0};
  int n = ::poll(&p, 1, static_cast<int>(kPollInterval.count()));
  // A time-out and an interrupted poll both give false. The callers ignore the result and simply
  // try their socket call again.
  return n > 0;
}

// The request head, read within one budget for the whole connection.
std::string read_head(int fd, Instant deadline) {
  HeadReader head;
  char buf[kReceiveChunk];
  // The deadline is fixed before the first byte, so trickled bytes don't extend it; the last poll
  // can overrun it by about 100 ms.
  while (!head.done() && clock().now() < deadline) {
    ssize_t n = ::recv(fd, buf, head.room(), 0);
    if (n > 0) {
      head.add(std::string_view(buf, static_cast<size_t>(n)));
    } else if (n == 0) {
      // The peer has closed its side; what arrived so far is still returned and parsed.
      break;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      wait_ready(fd, POLLIN);
    } else if (errno != EINTR) {
      break;
    }
  }
  return head.bytes();
}

// Sends the whole text within the connection's budget. MSG_NOSIGNAL: a
// browser that hung up must not end the program with SIGPIPE.
void send_all(int fd, std::string_view data, Instant deadline) {
  // The deadline is looked at only when the socket would block, so a late answer still goes out
  // while the send buffer has room.
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n > 0) {
      data.remove_prefix(static_cast<size_t>(n));
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && clock().now() < deadline) {
      wait_ready(fd, POLLOUT);
    } else if (!(n < 0 && errno == EINTR)) {
      // An interrupted send is repeated; any other error or a passed deadline drops the rest, as
      // the outcome doesn't depend on delivery.
      return;
    }
  }
}

struct Served {
  std::optional<GoogleRedirect> outcome;  // none: go on waiting
};

Served serve(int fd, std::string_view state, std::string_view lang) {
  // Reading and answering share this deadline: a head that took 4 s leaves about 1 s of waiting
  // for the answer.
  const Instant deadline = clock().now() + kHeadBudget;
  const RequestLine line = parse_request_line(read_head(fd, deadline));
  if (line.method != "GET" || line.path != "/callback") {
    send_all(fd, response_text(404, "Not Found", "text/plain; charset=utf-8", "Not found"), deadline);
    return {};
  }
  const QueryPairs pairs = parse_query(line.query);
  const std::optional<std::string> sent_state = query_value(pairs, "app_state");
  // The state is compared before grant or error is looked at, so a callback from another attempt
  // can't end this one.
  if (!sent_state || *sent_state != state) {
    send_all(fd, response_text(400, "Bad Request", "text/html; charset=utf-8", result_page(lang, false)), deadline);
    return {};
  }
  const std::string grant = query_value(pairs, "grant").value_or("");
  const std::string error = query_value(pairs, "error").value_or("");
  GoogleRedirect outcome{GoogleRedirect::Kind::Grant, grant};
  // A grant wins over an error sent with it. Without a grant, "access-denied" becomes
  // "accessdenied", and a missing or empty error becomes "failed".
  if (grant.empty()) {
    std::string code = keep_token_chars(error, kErrorCodeLimit);
    outcome = {GoogleRedirect::Kind::Denied, error.empty() ? "failed" : code};
  }
  send_all(fd, response_text(200, "OK", "text/html; charset=utf-8", result_page(lang, !grant.empty())), deadline);
  return {outcome};
}

}  // namespace

Listener& Listener::operator=(Listener&& o) noexcept {
  if (this != &o) {
    // The old descriptor would leak without this. The exchange then leaves -1 in the source, so
    // its destructor closes nothing.
    close();
    fd_ = std::exchange(o.fd_, -1);
    port_ = o.port_;
  }
  return *this;
}

void Listener::close() {
  if (fd_ >= 0) ::close(fd_);
  // Makes a second close do nothing; otherwise the destructor could close a number the system has
  // since given to another file.
  fd_ = -1;
}

Result<Listener> bind_loopback() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return Error(std::strerror(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // The port stays 0 from the zeroed struct, which makes the system choose one; getsockname then
  // reads the choice back.
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, SOMAXCONN) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    // The text is taken before the close, which may overwrite errno.
    Error error(std::strerror(errno));
    ::close(fd);
    return error;
  }
  return Listener(fd, ntohs(addr.sin_port));
}

GoogleRedirect wait_for_redirect(Listener listener, std::string_view state, Duration timeout, std::string_view lang,
                                 const std::atomic<uint64_t>& generation, uint64_t mine) {
  const Instant deadline = clock().now() + timeout;
  // Generation and time-out are checked between connections only, so one slow client can delay a
  // cancel by about its 5 s budget.
  while (generation.load() == mine) {
    if (clock().now() >= deadline) return {GoogleRedirect::Kind::TimedOut, ""};
    int conn = ::accept4(listener.fd(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (conn < 0) {
      const int e = errno;
      if (e == EAGAIN || e == EWOULDBLOCK) {
        // Sleeps until a connection comes or the interval ends, so that the loop neither spins nor
        // misses a cancel for long.
        wait_ready(listener.fd(), POLLIN);
        continue;
      }
      if (transient_accept_error(e)) continue;
      return {GoogleRedirect::Kind::Io, std::strerror(e)};
    }
    Served served = serve(conn, state, lang);
    ::close(conn);
    if (served.outcome) return *served.outcome;
  }
  return {GoogleRedirect::Kind::Superseded, ""};
}

}  // namespace ravlen::google
