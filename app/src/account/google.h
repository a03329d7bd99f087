#pragma once
// The loopback end of the Google sign-in: a listener on 127.0.0.1 that waits
// for the browser to come back with GET /callback?app_state=..&grant=.. (or
// &error=..), answers it with a small page and reports what it carried.
//
// Only the callback with the state this attempt sent counts; every other
// request is answered (400 for a callback with another state, 404 for the
// rest) and the wait goes on. Connections are served one at a time, and each
// gets one 5 s budget (program clock) to deliver its request head, so a client
// that sends nothing or trickles bytes holds the wait only that long.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ravlen/clock.h"
#include "ravlen/error.h"

namespace ravlen::google {

inline constexpr Duration kWaitLimit = std::chrono::seconds(300);
inline constexpr std::chrono::milliseconds kPollInterval{100};
inline constexpr Duration kHeadBudget = std::chrono::milliseconds(5000);
// A head is read no further once it is longer than this.
inline constexpr size_t kHeadLimit = 8191;
inline constexpr size_t kReceiveChunk = 1024;
// The service's error code is cut to this many token characters.
inline constexpr size_t kErrorCodeLimit = 32;

// A listening socket on 127.0.0.1; closed when the object goes.
class Listener {
 public:
  Listener() = default;
  Listener(int fd, uint16_t port) : fd_(fd), port_(port) {}
  Listener(Listener&& o) noexcept : fd_(std::exchange(o.fd_, -1)), port_(o.port_) {}
  Listener& operator=(Listener&& o) noexcept;
  ~Listener() { close(); }

  int fd() const { return fd_; }
  uint16_t port() const { return port_; }
  void close();

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// A non-blocking listener on 127.0.0.1 with a port the system picks.
Result<Listener> bind_loopback();

struct GoogleRedirect {
  enum class Kind : uint8_t { Grant, Denied, Superseded, TimedOut, Io };
  Kind kind;
  std::string text;  // the grant, the error code, or the system's error text
  bool operator==(const GoogleRedirect&) const = default;
};

// Waits until the browser brings the callback with `state`, the time-out
// passes, accepting fails, or `generation` moves away from `mine` (read at
// the top of each pass, about every 100 ms). `lang` ("en" or "ru") picks the
// language of the pages. Closes the listener before it returns.
GoogleRedirect wait_for_redirect(Listener listener, std::string_view state, Duration timeout, std::string_view lang,
                                 const std::atomic<uint64_t>& generation, uint64_t mine);

// --- The pieces of one request, also used on their own ---

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// Collects a request head from received chunks.
class HeadReader {
 public:
  // Appends a chunk; true once the head is complete (an empty line was seen)
  // or longer than kHeadLimit, after which nothing more is taken.
  bool add(std::string_view chunk);
  bool done() const { return done_; }
  // How many bytes the next receive may take.
  size_t room() const;
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
  bool done_ = false;
};

// What the program reads of a request head.
struct RequestLine {
  std::string method;
  std::string path;
  std::string query;
};
RequestLine parse_request_line(std::string_view head);

// "+" is a space, "%XX" a byte; a "%" without two hex digits stays; the
// bytes are read as UTF-8 with invalid sequences replaced.
std::string percent_decode(std::string_view component);
// The query's non-empty "&" pieces, each split at its first "=", both decoded.
QueryPairs parse_query(std::string_view query);
// The value of the first pair with this key.
std::optional<std::string> query_value(const QueryPairs& pairs, std::string_view key);
// The text's ASCII letters, digits and "_", at most `limit` of them.
std::string keep_token_chars(std::string_view text, size_t limit);

// The page the browser shows at the end: success or failure, in Russian when
// lang is "ru", else in English.
std::string result_page(std::string_view lang, bool success);
// A whole answer with the given status line parts, type and body.
std::string response_text(int status, std::string_view reason, std::string_view type, std::string_view body);

}  // namespace ravlen::google
