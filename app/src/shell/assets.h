#pragma once
// The page's files compiled into the program, and how the web view's
// requests on the program's own origin are answered from them.
//
// Every file is stored as one Brotli stream and decoded again on each request.
// HTML responses carry the page's Content-Security-Policy: the configured
// policy plus a script directive holding the hash of the page script, which
// the build computes from the script's exact bytes.
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace ravlen {

enum class HashKind { Script, Style };

struct HashSource {
  HashKind kind;
  std::string source;  // "'sha256-<base64 of the digest>'"
};

struct AssetEntry {
  std::string key;  // "/" + the path under the UI folder
  const unsigned char* data = nullptr;
  size_t size = 0;          // stored (compressed) bytes
  size_t decoded_size = 0;  // bytes of the file
};

class AssetTable {
 public:
  AssetTable(std::vector<AssetEntry> entries, std::vector<HashSource> global,
             std::map<std::string, std::vector<HashSource>, std::less<>> per_page);

  // The decoded file, or none when no entry has this key or its stream does not decode.
  std::optional<std::string> get(std::string_view key) const;
  bool contains(std::string_view key) const;
  // The global hash sources, then the page's own ones.
  std::vector<HashSource> hash_sources(std::string_view html_key) const;
  std::vector<std::string> keys() const;

 private:
  std::unordered_map<std::string, AssetEntry> entries_;
  std::vector<HashSource> global_;
  std::map<std::string, std::vector<HashSource>, std::less<>> per_page_;
};

namespace assets {

// The program's page: every file of the folder ui/ (built by the build step).
const AssetTable& app_assets();

struct AssetResponse {
  int status = 200;
  std::string content_type;
  std::optional<std::string> content_security_policy;  // HTML responses only
  std::string body;
};

// The content type served for a key, by its extension.
std::string_view content_type_for(std::string_view key);

// "%41" -> "A"; none for a malformed escape or an escaped NUL.
std::optional<std::string> percent_decode(std::string_view text);

// The configured policy with the key's hash sources added (script sources
// to "script-src", with 'self'; style sources to "style-src").
std::string content_security_policy(const AssetTable& table, std::string_view html_key);

// The answer to a request for `path` (the URL's path, possibly with query
// and fragment): the entry it names, or the page "/index.html" for the root
// and for any path that names no entry; 404 only when the table has no page.
AssetResponse serve_asset_request(const AssetTable& table, std::string_view path);

}  // namespace assets
}  // namespace ravlen
