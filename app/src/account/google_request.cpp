// Reading the browser's request and writing the answers and pages.
#include <sys/socket.h>

#include <cerrno>

#include "account/google.h"
#include "ravlen/utf8.h"

namespace ravlen::google {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr std::string_view kStyle =
    "body{font:16px/1.5 system-ui,sans-serif;background:#faf7f0;color:#1d1b16;display:grid;place-items:center;"
    "min-height:90vh;margin:0}main{max-width:28rem;padding:2rem}h1{font-size:1.6rem;margin:0 0 .5rem}";

struct PageText {
  std::string_view title;
  std::string_view message;
};

}  // namespace

bool HeadReader::add(std::string_view chunk) {
  if (done_) return true;
  // Clipping to room() keeps the buffer at 8192 bytes or fewer, whatever the chunk's size.
  bytes_.append(chunk.substr(0, room()));
  // The whole buffer is searched because the empty line can be split between two chunks. A head
  // that grew too long also counts as done and is parsed as it stands.
  done_ = bytes_.find("\r\n\r\n") != std::string::npos || bytes_.size() > kHeadLimit;
  return done_;
}

// With 8000 bytes held, 192 may still come. The extra 1 lets the buffer pass the limit and set
// done_; without it the room would reach 0 at 8191 bytes with the head still unfinished.
size_t HeadReader::room() const { return done_ ? 0 : std::min(kReceiveChunk, kHeadLimit + 1 - bytes_.size()); }

RequestLine parse_request_line(std::string_view head) {
  const std::string text = utf8::lossy(head);
  // The views below point into text, so it must outlive them.
  std::string_view line = text;
  if (size_t lf = line.find('\n'); lf != std::string_view::npos) line = line.substr(0, lf);
  const size_t sp1 = line.find(' ');
  RequestLine out;
  // Without a space the whole line becomes the method and the path stays empty. "GET
  // /callback?grant=x HTTP/1.1" gives "GET", "/callback" and "grant=x"; the version is not
  // checked.
  out.method = std::string(line.substr(0, sp1));
  if (sp1 == std::string_view::npos) return out;
  std::string_view rest = line.substr(sp1 + 1);
  std::string_view target = rest.substr(0, rest.find(' '));
  const size_t q = target.find('?');
  out.path = std::string(target.substr(0, q));
  if (q != std::string_view::npos) out.query = std::string(target.substr(q + 1));
  return out;
}

std::string percent_decode(std::string_view s) {
  std::string bytes;
  bytes.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      bytes += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      // For "%41" this is 4 * 16 + 1 = 65, the letter "A".
      bytes += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      // Skips the two digits, so decoded bytes are not decoded again: "%2541" gives "%41".
      i += 2;
    } else {
      bytes += s[i];
    }
  }
  // UTF-8 is read only after all bytes are joined, since one character can span several escapes,
  // as in "%D0%93".
  return utf8::lossy(bytes);
}

QueryPairs parse_query(std::string_view query) {
  QueryPairs pairs;
  while (!query.empty()) {
    const size_t amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    // The last piece needs its own case: npos + 1 wraps to 0, which would keep the same query and
    // loop forever.
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (piece.empty()) continue;
    const size_t eq = piece.find('=');
    std::string_view key = piece.substr(0, eq);
    std::string_view value = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
    // Decoding comes after the split, so an escaped "&" or "=" stays inside its key or value. A
    // piece without "=" is a key with an empty value.
    pairs.emplace_back(percent_decode(key), percent_decode(value));
  }
  return pairs;
}

std::optional<std::string> query_value(const QueryPairs& pairs, std::string_view key) {
  for (const auto& [k, v] : pairs)
    if (k == key) return v;
  return std::nullopt;
}

std::string keep_token_chars(std::string_view text, size_t limit) {
  std::string out;
  for (char c : text) {
    // The limit counts kept characters, not those read: "a-b-c" with a limit of 2 gives "ab".
    if (out.size() >= limit) break;
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_') out += c;
  }
  return out;
}

std::string result_page(std::string_view lang, bool success) {
  const bool ru = lang == "ru";
  PageText text;
  if (success) {
    text = ru ? PageText{"Готово", "Google подтвердил вход. Вернитесь в Amber Pelican, эту вкладку можно закрыть."}
              : PageText{"Done", "Google confirmed your sign-in. Go back to Amber Pelican, you can close this tab."};
  } else {
    text = ru ? PageText{"Вход не завершён", "Вернитесь в Amber Pelican: там написано, что случилось."}
              : PageText{"Sign-in did not finish", "Go back to Amber Pelican: the app says what happened."};
  }
  // Only the fixed texts above go into the page and nothing from the request, which is why no HTML
  // escaping is done.
  std::string page = "<!doctype html><html lang=\"";
  page += ru ? "ru" : "en";
  page += "\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">";
  page += "<title>";
  page += text.title;
  page += " · Amber Pelican</title><style>";
  page += kStyle;
  page += "</style></head><body><main><h1>";
  page += text.title;
  page += "</h1><p>";
  page += text.message;
  page += "</p></main></body></html>";
  return page;
}

std::string response_text(int status, std::string_view reason, std::string_view type, std::string_view body) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " ";
  out += reason;
  out += "\r\nContent-Type: ";
  out += type;
  // The length is in bytes, as HTTP requires; a Cyrillic letter in the Russian page counts as two.
  out += "\r\nContent-Length: " + std::to_string(body.size());
  // The callback's address carries the grant, so the browser is told not to store the answer or
  // pass the address on as a referrer. One connection serves one request, hence the close.
  out += "\r\nCache-Control: no-store\r\nReferrer-Policy: no-referrer\r\nConnection: close\r\n\r\n";
  out += body;
  return out;
}

}  // namespace ravlen::google
