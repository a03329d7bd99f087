// The cloud stream's URL and connection set-up.
#include <arpa/inet.h>

#include <cctype>

#include "ravlen/cloud_client.h"

namespace ravlen::cloud_client {
namespace {

// The I/O loop takes commands and reads by turns on one thread, so a long read would hold back
// queued audio.
constexpr Duration kReadTimeout = std::chrono::milliseconds(15);
constexpr Duration kWriteTimeout = std::chrono::seconds(10);

struct UriParts {
  std::string scheme;  // empty for a reference without scheme
  bool has_authority = false;
  std::string host;  // as written, IPv6 with brackets
  std::string host_bare;
  std::optional<uint16_t> port;
  std::string authority;  // without user information
  std::string path;
  std::optional<std::string> query;
};

bool is_unreserved(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_' || c == '~';
}
bool is_sub_delim(char c) {
  return c == '!' || c == '$' || c == '&' || c == '\'' || c == '(' || c == ')' || c == '*' || c == '+' ||
         c == ',' || c == ';' || c == '=';
}
bool is_gen_delim(char c) {
  return c == ':' || c == '/' || c == '?' || c == '#' || c == '[' || c == ']' || c == '@';
}

// A URI or relative reference in the generic syntax.
Result<UriParts> parse_uri(std::string_view text) {
  if (text.empty()) return Error("empty string");
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      // Both hex digits must lie inside the text: in "a%20" the last one is at 3 of 4 characters
      // and passes, while "a%2" is refused. The digits themselves then go through the loop as
      // ordinary characters.
      if (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
          !std::isxdigit(static_cast<unsigned char>(text[i + 2])))
        return errorf("invalid percent-encoding at position {}", i);
      continue;
    }
    if (!is_unreserved(c) && !is_sub_delim(c) && !is_gen_delim(c))
      return errorf("invalid character at position {}", i);
  }
  UriParts u;
  std::string_view rest = text;
  size_t colon = rest.find(':');
  size_t first_delim = rest.find_first_of("/?#");
  // A colon ends a scheme only if it comes before the first '/', '?' or '#'; in "/a:b" it belongs
  // to the path.
  if (colon != std::string_view::npos && (first_delim == std::string_view::npos || colon < first_delim) &&
      colon > 0 && std::isalpha(static_cast<unsigned char>(rest[0]))) {
    std::string_view scheme = rest.substr(0, colon);
    bool valid = true;
    for (char c : scheme)
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') valid = false;
    if (valid) {
      u.scheme = std::string(scheme);
      rest.remove_prefix(colon + 1);
    }
  }
  if (size_t hash = rest.find('#'); hash != std::string_view::npos)
    return Error("a WebSocket URL has no fragment");
  if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    u.has_authority = true;
    size_t end = rest.find_first_of("/?");
    std::string_view authority = rest.substr(0, end);
    // remove_prefix() must not be given npos, so an authority that runs to the end of the text
    // empties the rest explicitly.
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
    // User information is dropped before anything is stored, so it reaches neither the host nor
    // the Host header.
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    u.authority = std::string(authority);
    std::string_view port_text;
    bool has_port = false;
    // A bracketed literal is taken whole before any search for a port, because its own colons
    // would look like the port separator. inet_pton() gets it without the brackets.
    if (!authority.empty() && authority[0] == '[') {
      size_t close = authority.find(']');
      if (close == std::string_view::npos) return Error("unterminated IPv6 address");
      std::string literal(authority.substr(1, close - 1));
      unsigned char buf[16];
      if (inet_pton(AF_INET6, literal.c_str(), buf) != 1) return Error("invalid IPv6 address");
      u.host = std::string(authority.substr(0, close + 1));
      u.host_bare = literal;
      std::string_view after = authority.substr(close + 1);
      if (!after.empty()) {
        if (after[0] != ':') return Error("invalid character after the IPv6 address");
        has_port = true;
        port_text = after.substr(1);
      }
    } else {
      size_t c = authority.find(':');
      u.host = std::string(authority.substr(0, c));
      if (u.host.find_first_of("[]") != std::string::npos) return Error("invalid host");
      u.host_bare = u.host;
      if (c != std::string_view::npos) {
        has_port = true;
        port_text = authority.substr(c + 1);
      }
    }
    // A bare colon, as in "host:", counts as no port, and the scheme's default applies later.
    if (has_port && !port_text.empty()) {
      uint32_t port = 0;
      for (char c : port_text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return Error("invalid port");
        port = port * 10 + static_cast<uint32_t>(c - '0');
        // Checked after each digit, so the value never passes 65535 * 10 + 9 = 655359 and a long
        // run of digits cannot overflow.
        if (port > 65535) return Error("port out of range");
      }
      u.port = static_cast<uint16_t>(port);
    }
  }
  size_t q = rest.find('?');
  u.path = std::string(rest.substr(0, q));
  // An empty query stays distinct from a missing one, so "/v1?" keeps its question mark in the
  // request target.
  if (q != std::string_view::npos) u.query = std::string(rest.substr(q + 1));
  return u;
}

}  // namespace

Result<platform::WebSocketTarget> request_from_url(std::string_view url) {
  auto parsed = parse_uri(url);
  if (!parsed) return Error("bad cloud URL", parsed.error());
  const UriParts& u = *parsed;
  if (u.scheme != "ws" && u.scheme != "wss") return Error("cloud URL must be ws:// or wss://");
  // Also catches URLs without "//", such as "ws:/path", whose host was never filled in.
  if (u.host_bare.empty()) return Error("cloud URL without host");
  platform::WebSocketTarget t;
  t.tls = u.scheme == "wss";
  // The connection gets the host without IPv6 brackets, while the Host header keeps the authority
  // as written, with brackets and any explicit port.
  t.host = u.host_bare;
  t.port = u.port.value_or(t.tls ? 443 : 80);
  t.host_header = u.authority;
  t.target = u.path.empty() ? "/" : u.path;
  if (u.query) t.target += "?" + *u.query;
  return t;
}

Result<std::unique_ptr<platform::WebSocket>> connect(const platform::WebSocketTarget& request,
                                                     Duration connect_timeout) {
  platform::WebSocketLimits limits;
  limits.connect_timeout = connect_timeout;
  limits.read_timeout = kReadTimeout;
  limits.write_timeout = kWriteTimeout;
  return platform::websocket_connector().connect(request, limits);
}

}  // namespace ravlen::cloud_client
