/*
 * Answers page requests from Brotli-packed entries held in a hash map. A request path is cut at
 * its query or fragment, decoded and looked up, and falls back to the index page when it names no
 * entry. The entry is then unpacked, and an HTML one also gets a policy text. That text is made by
 * splitting the configured policy into directives, adding the table's hashes and joining it again.
 * Unpacked bytes are not kept between requests.
 */
#include "shell/assets.h"

#include <brotli/decode.h>

#include <algorithm>

#include "shell/app_config.h"

namespace ravlen {

AssetTable::AssetTable(std::vector<AssetEntry> entries, std::vector<HashSource> global,
                       std::map<std::string, std::vector<HashSource>, std::less<>> per_page)
    : global_(std::move(global)), per_page_(std::move(per_page)) {
  for (AssetEntry& e : entries) {
    std::string key = e.key;
    // The key is copied first so that the entry keeps its own when moved in. For a duplicate key,
    // emplace keeps the earlier entry.
    entries_.emplace(std::move(key), std::move(e));
  }
}

std::optional<std::string> AssetTable::get(std::string_view key) const {
  auto it = entries_.find(std::string(key));
  if (it == entries_.end()) return std::nullopt;
  const AssetEntry& e = it->second;
  std::string out(e.decoded_size, '\0');
  size_t size = out.size();
  // size goes in as the room available and comes back as the bytes written. A longer file fails to
  // decode, and a shorter one is caught by the comparison.
  if (BrotliDecoderDecompress(e.size, e.data, &size, reinterpret_cast<uint8_t*>(out.data())) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      size != e.decoded_size)
    return std::nullopt;
  return out;
}

bool AssetTable::contains(std::string_view key) const { return entries_.count(std::string(key)) != 0; }

std::vector<HashSource> AssetTable::hash_sources(std::string_view html_key) const {
  std::vector<HashSource> out = global_;
  if (auto it = per_page_.find(html_key); it != per_page_.end())
    out.insert(out.end(), it->second.begin(), it->second.end());
  return out;
}

std::vector<std::string> AssetTable::keys() const {
  std::vector<std::string> out;
  for (const auto& [k, v] : entries_) out.push_back(k);
  return out;
}

namespace assets {

namespace {

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

struct Directive {
  std::string name;
  std::vector<std::string> sources;
};

std::vector<Directive> parse_policy(std::string_view policy) {
  std::vector<Directive> out;
  size_t from = 0;
  // <= admits one more pass after a closing ';', where the part is empty and gets dropped for want
  // of a name.
  while (from <= policy.size()) {
    size_t end = policy.find(';', from);
    std::string_view part = policy.substr(from, end == std::string_view::npos ? std::string_view::npos : end - from);
    Directive d;
    size_t at = 0;
    while (at < part.size()) {
      while (at < part.size() && part[at] == ' ') ++at;
      size_t word_end = part.find(' ', at);
      std::string_view word = part.substr(at, word_end == std::string_view::npos ? std::string_view::npos
                                                                                 : word_end - at);
      // The first word names the directive and later ones are its sources: "img-src 'self' data:"
      // gives the name img-src and two sources.
      if (!word.empty()) (d.name.empty() ? d.name : d.sources.emplace_back()) = std::string(word);
      at = word_end == std::string_view::npos ? part.size() : word_end;
    }
    if (!d.name.empty()) out.push_back(std::move(d));
    if (end == std::string_view::npos) break;
    from = end + 1;
  }
  return out;
}

void add_sources(std::vector<Directive>& policy, const std::string& name, const std::vector<std::string>& sources) {
  if (sources.empty()) return;
  auto it = std::find_if(policy.begin(), policy.end(), [&](const Directive& d) { return d.name == name; });
  if (it == policy.end()) it = policy.insert(policy.end(), Directive{name, {}});
  // A directive of its own takes the place of default-src for that kind, so without 'self' the
  // program's own files would no longer match through it.
  if (std::find(it->sources.begin(), it->sources.end(), "'self'") == it->sources.end())
    it->sources.push_back("'self'");
  it->sources.insert(it->sources.end(), sources.begin(), sources.end());
}

}  // namespace

std::string_view content_type_for(std::string_view key) {
  if (ends_with(key, ".html")) return "text/html";
  if (ends_with(key, ".js")) return "text/javascript";
  if (ends_with(key, ".css")) return "text/css";
  if (ends_with(key, ".json")) return "application/json";
  if (ends_with(key, ".woff2")) return "application/font-woff";
  if (ends_with(key, ".png")) return "image/png";
  if (ends_with(key, ".svg")) return "image/svg+xml";
  return "application/octet-stream";
}

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Two digits must follow: in "%4" i + 2 is 2, equal to the size, so the escape is malformed.
    // In "%41" 4 * 16 + 1 gives 65, which is 'A'.
    if (i + 2 >= text.size()) return std::nullopt;
    int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
    if (hi < 0 || lo < 0 || (hi == 0 && lo == 0)) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

std::string content_security_policy(const AssetTable& table, std::string_view html_key) {
  std::vector<Directive> policy = parse_policy(app_config::kContentSecurityPolicy);
  std::vector<std::string> scripts, styles;
  for (const HashSource& h : table.hash_sources(html_key))
    (h.kind == HashKind::Script ? scripts : styles).push_back(h.source);
  add_sources(policy, "script-src", scripts);
  add_sources(policy, "style-src", styles);
  std::string out;
  for (const Directive& d : policy) {
    if (!out.empty()) out += "; ";
    out += d.name;
    for (const std::string& s : d.sources) out += " " + s;
  }
  return out;
}

AssetResponse serve_asset_request(const AssetTable& table, std::string_view path) {
  // The cut comes before decoding, so an escaped "%3F" stays part of the name instead of starting
  // a query.
  path = path.substr(0, path.find_first_of("?#"));
  std::string key = "/index.html";
  if (auto decoded = percent_decode(path)) {
    std::string candidate = decoded->empty() || (*decoded)[0] != '/' ? "/" + *decoded : *decoded;
    if (candidate != "/" && table.contains(candidate)) key = candidate;
  }
  // get can still fail for a listed key whose stream does not decode; that also ends in 404.
  std::optional<std::string> body = table.get(key);
  if (!body) return AssetResponse{404, "text/plain", std::nullopt, {}};
  // The type follows the key found, so a path that fell back is served as text/html.
  AssetResponse r{200, std::string(content_type_for(key)), std::nullopt, std::move(*body)};
  if (ends_with(key, ".html")) r.content_security_policy = content_security_policy(table, key);
  return r;
}

}  // namespace assets
}  // namespace ravlen
