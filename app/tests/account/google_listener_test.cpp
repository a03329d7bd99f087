// The loopback listener over raw sockets: what each request gets back, which
// ones end the wait, clients that send nothing, trickle or hang up early, the
// time-out and cancel on the fake clock, and the listener closed afterwards.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <future>
#include <thread>

#include "account/google.h"
#include "ravlen/clock.h"

namespace ravlen::google {
namespace {

using namespace std::chrono_literals;
using Kind = GoogleRedirect::Kind;

constexpr const char* kState = "st-ate_1";

int connect_to(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void send_text(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

// Everything until the server closes (a limit only stops a broken run).
std::string read_all(int fd) {
  timeval limit{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) out.append(buf, static_cast<size_t>(n));
  return out;
}

// True once the server has answered and closed (checked without waiting;
// a reset after the answer, for bytes sent too late, counts as closed).
bool answered(int fd, std::string& out) {
  char buf[4096];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) {
      out.append(buf, static_cast<size_t>(n));
    } else {
      return n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
    }
  }
}

// The text followed by filler up to one byte more than the head limit.
std::string past_the_limit(std::string text) {
  text.resize(kHeadLimit + 1, 'p');
  return text;
}

std::string round_trip(uint16_t port, std::string_view request) {
  int fd = connect_to(port);
  if (fd < 0) return "<refused>";
  send_text(fd, request);
  ::shutdown(fd, SHUT_WR);  // a head without its empty line is answered at once
  std::string out = read_all(fd);
  ::close(fd);
  return out;
}

// A client socket, closed when the test leaves its scope.
struct Client {
  explicit Client(uint16_t port) : fd(connect_to(port)) {}
  ~Client() {
    if (fd >= 0) ::close(fd);
  }
  int fd;
};

std::string get(std::string_view target) { return "GET " + std::string(target) + " HTTP/1.1\r\nHost: x\r\n\r\n"; }

const std::string kNotFound = response_text(404, "Not Found", "text/plain; charset=utf-8", "Not found");

std::string page_answer(std::string_view lang, bool success) {
  return response_text(200, "OK", "text/html; charset=utf-8", result_page(lang, success));
}
std::string bad_state_answer(std::string_view lang) {
  return response_text(400, "Bad Request", "text/html; charset=utf-8", result_page(lang, false));
}

// One wait on its own thread.
struct Waiting {
  explicit Waiting(std::string lang = "en", Duration timeout = kWaitLimit) {
    auto bound = bind_loopback();
    EXPECT_TRUE(bound.ok());
    port = bound->port();
    outcome = std::async(std::launch::async, [this, l = std::move(*bound), lang, timeout]() mutable {
      return wait_for_redirect(std::move(l), kState, timeout, lang, generation, 7);
    });
  }
  // A test that stops early still ends the wait.
  ~Waiting() { generation.fetch_add(1); }
  GoogleRedirect result() { return outcome.get(); }
  bool closed() { return connect_to(port) < 0; }

  std::atomic<uint64_t> generation{7};
  uint16_t port = 0;
  std::future<GoogleRedirect> outcome;
};

TEST(GoogleListenerTest, BindsANonBlockingSocketOnLoopbackOnly) {
  auto listener = bind_loopback();
  ASSERT_TRUE(listener.ok());
  sockaddr_in a{};
  socklen_t len = sizeof a;
  ASSERT_EQ(::getsockname(listener->fd(), reinterpret_cast<sockaddr*>(&a), &len), 0);
  EXPECT_EQ(ntohl(a.sin_addr.s_addr), INADDR_LOOPBACK);
  EXPECT_EQ(ntohs(a.sin_port), listener->port());
  EXPECT_NE(listener->port(), 0);
  EXPECT_TRUE(::fcntl(listener->fd(), F_GETFL) & O_NONBLOCK);
  EXPECT_TRUE(::fcntl(listener->fd(), F_GETFD) & FD_CLOEXEC);
}

TEST(GoogleListenerTest, CallbacksWithTheStateEndTheWait) {
  struct Case {
    const char* name;
    std::string lang;
    std::string request;
    GoogleRedirect outcome;
    bool success_page;
  };
  const std::string cb = "/callback?app_state=" + std::string(kState);
  const Case cases[] = {
      {"grant", "en", get(cb + "&grant=abc"), {Kind::Grant, "abc"}, true},
      {"grant in Russian", "ru", get(cb + "&grant=abc"), {Kind::Grant, "abc"}, true},
      {"decoded grant", "en", get(cb + "&grant=a%2Bb+c"), {Kind::Grant, "a+b c"}, true},
      {"first grant counts", "en", get(cb + "&grant=&grant=second&error=expired"), {Kind::Denied, "expired"}, false},
      {"error expired", "en", get(cb + "&grant=&error=expired"), {Kind::Denied, "expired"}, false},
      {"error with odd bytes", "en", get(cb + "&error=bad%20code!"), {Kind::Denied, "badcode"}, false},
      {"long error", "ru", get(cb + "&error=" + std::string(40, 'e')), {Kind::Denied, std::string(32, 'e')}, false},
      {"neither", "en", get(cb), {Kind::Denied, "failed"}, false},
      {"error of no token bytes", "en", get(cb + "&error=%21%21"), {Kind::Denied, ""}, false},
      {"encoded state", "en", get("/callback?grant=g&app_state=st%2Date_1"), {Kind::Grant, "g"}, true},
      {"bare LF lines", "en", "GET " + cb + "&grant=g HTTP/1.0\n\n", {Kind::Grant, "g"}, true},
  };
  for (const auto& c : cases) {
    Waiting w(c.lang);
    EXPECT_EQ(round_trip(w.port, c.request), page_answer(c.lang, c.success_page)) << c.name;
    EXPECT_EQ(w.result(), c.outcome) << c.name;
    EXPECT_TRUE(w.closed()) << c.name;
  }
}

TEST(GoogleListenerTest, OtherRequestsAreAnsweredAndTheWaitGoesOn) {
  Waiting w("ru");
  struct Case {
    const char* name;
    std::string request;
    std::string answer;
  };
  const std::string other_state = "/callback?app_state=st-ate_2&grant=abc";
  const Case cases[] = {
      {"favicon", get("/favicon.ico"), kNotFound},
      {"POST", "POST /callback?app_state=" + std::string(kState) + "&grant=a HTTP/1.1\r\n\r\n", kNotFound},
      {"sub path", get("/callback/x?app_state=" + std::string(kState) + "&grant=a"), kNotFound},
      {"lower-case method", "get /callback?app_state=" + std::string(kState) + "&grant=a HTTP/1.1\r\n\r\n", kNotFound},
      {"no state", get("/callback?grant=abc"), bad_state_answer("ru")},
      {"another state", get(other_state), bad_state_answer("ru")},
      {"state prefix", get("/callback?app_state=st-ate&grant=abc"), bad_state_answer("ru")},
      {"plus is a space", get("/callback?app_state=st+ate_1&grant=abc"), bad_state_answer("ru")},
      {"second state ignored", get("/callback?app_state=x&app_state=" + std::string(kState) + "&grant=a"),
       bad_state_answer("ru")},
      {"closed at once", "", kNotFound},
      // Exactly one byte more than the head limit, with no empty line: read no further and answered.
      {"long head", past_the_limit("GET /favicon.ico HTTP/1.1\r\nX-Pad: "), kNotFound},
  };
  for (const auto& c : cases) {
    int fd = connect_to(w.port);
    ASSERT_GE(fd, 0) << c.name;
    send_text(fd, c.request);
    if (c.request.empty() || c.request.find("\r\n\r\n") == std::string::npos) ::shutdown(fd, SHUT_WR);
    EXPECT_EQ(read_all(fd), c.answer) << c.name;
    ::close(fd);
  }
  // A head cut at the limit is still read for its first line.
  EXPECT_EQ(round_trip(w.port, past_the_limit("GET /callback?app_state=" + std::string(kState) + "&grant=late HTTP/1.1\r\nX: ")),
            page_answer("ru", true));
  EXPECT_EQ(w.result(), (GoogleRedirect{Kind::Grant, "late"}));
}

TEST(GoogleListenerTest, ClientsThatHangUpEarlyDoNotEndTheProgram) {
  // Answering a client that reset its connection must not raise SIGPIPE.
  auto previous = ::signal(SIGPIPE, SIG_DFL);
  Waiting w;
  for (const char* partial : {"GET /x", "GET /callback?grant=g", ""}) {
    int fd = connect_to(w.port);
    ASSERT_GE(fd, 0);
    send_text(fd, partial);
    linger reset{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(fd);
    // Connections are served in turn: this answer comes after the reset one was dealt with.
    EXPECT_EQ(round_trip(w.port, get("/favicon.ico")), kNotFound) << partial;
  }
  EXPECT_EQ(round_trip(w.port, get("/callback?app_state=st-ate_1&grant=g")), page_answer("en", true));
  EXPECT_EQ(w.result(), (GoogleRedirect{Kind::Grant, "g"}));
  ::signal(SIGPIPE, previous);
}

struct ListenerClockTest : ::testing::Test {
  FakeClock clock;
  ScopedClock scoped{clock};

  // Moves the fake clock on in steps until the client's answer has come,
  // sending one more byte of `trickle` at each step when there is one.
  std::optional<int> steps_until_answered(int fd, std::string_view trickle, std::string& answer, int limit) {
    for (int step = 0; step < limit; ++step) {
      if (answered(fd, answer)) return step;
      if (step < static_cast<int>(trickle.size())) send_text(fd, trickle.substr(step, 1));
      std::this_thread::sleep_for(20ms);
      clock.advance(1s);
    }
    return std::nullopt;
  }
};

TEST_F(ListenerClockTest, IdleAndTricklingClientsGetOneBudgetEach) {
  Waiting w;
  // The loop runs (and has its deadline) once this is answered.
  ASSERT_EQ(round_trip(w.port, get("/favicon.ico")), kNotFound);

  std::string answer;
  {
    Client idle(w.port);
    ASSERT_TRUE(steps_until_answered(idle.fd, "", answer, 60).has_value());
    EXPECT_EQ(answer, kNotFound);
  }

  // One byte a second keeps every single receive short; the head as a whole
  // still gets 5 s, so the client is answered while it keeps sending.
  answer.clear();
  {
    Client trickle(w.port);
    const std::string slow = get("/callback?app_state=" + std::string(kState) + "&grant=never-finished-in-time");
    auto steps = steps_until_answered(trickle.fd, slow, answer, static_cast<int>(slow.size()) - 4);
    ASSERT_TRUE(steps.has_value()) << "still reading after " << slow.size() - 4 << " s";
    EXPECT_EQ(answer, kNotFound);
  }

  // Neither ended the wait.
  EXPECT_EQ(round_trip(w.port, get("/callback?app_state=" + std::string(kState) + "&grant=g")), page_answer("en", true));
  EXPECT_EQ(w.result(), (GoogleRedirect{Kind::Grant, "g"}));
}

TEST_F(ListenerClockTest, TheWaitEndsAtItsDeadline) {
  Waiting w("en", 300s);
  ASSERT_EQ(round_trip(w.port, get("/favicon.ico")), kNotFound);
  clock.advance(299s);
  // Still waiting: requests are answered.
  EXPECT_EQ(round_trip(w.port, get("/favicon.ico")), kNotFound);
  clock.advance(1s);
  EXPECT_EQ(w.result(), (GoogleRedirect{Kind::TimedOut, ""}));
  EXPECT_TRUE(w.closed());
}

TEST(GoogleListenerTest, ANewGenerationEndsTheWait) {
  Waiting w;
  ASSERT_EQ(round_trip(w.port, get("/favicon.ico")), kNotFound);
  w.generation.fetch_add(1);
  EXPECT_EQ(w.result(), (GoogleRedirect{Kind::Superseded, ""}));
  EXPECT_TRUE(w.closed());

  // Already moved on before the first pass: no connection is accepted.
  auto bound = bind_loopback();
  ASSERT_TRUE(bound.ok());
  std::atomic<uint64_t> generation{9};
  EXPECT_EQ(wait_for_redirect(std::move(*bound), kState, kWaitLimit, "en", generation, 8).kind, Kind::Superseded);
}

TEST(GoogleListenerTest, AFailingAcceptEndsTheWaitWithTheSystemsText) {
  // A socket that is not listening refuses accept(2) for good.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  std::atomic<uint64_t> generation{1};
  GoogleRedirect r = wait_for_redirect(Listener(fd, 1), kState, kWaitLimit, "en", generation, 1);
  EXPECT_EQ(r, (GoogleRedirect{Kind::Io, "Invalid argument"}));
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1);  // closed
}

}  // namespace
}  // namespace ravlen::google
