#pragma once
// Downloading the model files over HTTPS: files already complete are
// skipped, partial ".part" files resume with range requests, mirrors are
// tried in turn (a stalled or crawling one is abandoned), and each file's
// size and SHA-256 digest are checked before it is moved into place.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ravlen/model.h"

namespace ravlen::model {

struct DownloadError {
  enum class Kind { Offline, Space, Http, Corrupt, Cancelled, Other };
  Kind kind = Kind::Other;
  std::string message;  // Offline and Other: the message; Corrupt: the file name
  uint64_t need = 0;    // Space
  uint64_t free = 0;    // Space
  uint16_t status = 0;  // Http

  static DownloadError offline(std::string message) { return {Kind::Offline, std::move(message)}; }
  static DownloadError space(uint64_t need, uint64_t free) { return {Kind::Space, {}, need, free}; }
  static DownloadError http(uint16_t status) { return {Kind::Http, {}, 0, 0, status}; }
  static DownloadError corrupt(std::string name) { return {Kind::Corrupt, std::move(name)}; }
  static DownloadError cancelled() { return {Kind::Cancelled}; }
  static DownloadError other(std::string message) { return {Kind::Other, std::move(message)}; }

  // The form the download worker logs ("no connection: ...", "server answered HTTP 404", ...).
  std::string text() const;
};

// Called with (bytes done, bytes total) after each block and each finished file.
using ProgressFn = std::function<void(uint64_t done, uint64_t total)>;

inline constexpr uint64_t kSpaceMargin = 50ull * 1024 * 1024;
inline constexpr size_t kReadBlock = 256 * 1024;

// Origins (scheme and host) that serve the model hub's paths.
struct MirrorOrigins {
  std::string hub = "https://huggingface.co";
  std::string model_host = "https://hf.co";
  std::string regional = "https://hf-mirror.com";
};

struct TimeLimits {
  std::chrono::seconds connect;
  std::chrono::seconds read;  // longest time without any data arriving
};

struct DownloadOptions {
  MirrorOrigins origins;
  TimeLimits limits{std::chrono::seconds(10), std::chrono::seconds(15)};       // every attempt but a file's last
  TimeLimits last_limits{std::chrono::seconds(20), std::chrono::seconds(60)};  // a file's last attempt
  // An attempt that is not a file's last is abandoned when, over a window of
  // at least `speed_window`, fewer than `min_rate` bytes per second arrived.
  std::chrono::seconds speed_window{15};
  uint64_t min_rate = 150'000;
  // Tests only: a CA bundle trusted in place of the system's.
  std::string test_ca_file;
};

// The addresses to try, in order: for a base on the hub's origin, the same
// path on the hub, the model host and the regional mirror (duplicates left
// out); any other base alone. No entry ends in "/".
std::vector<std::string> mirror_urls(const std::string& base_url, const MirrorOrigins& origins = {});

// (manifest total − bytes on disk, at least 0) + 50 MiB.
uint64_t required_free_space(const ModelSpec& manifest, const fs::path& folder);

// Bytes available to this user on the folder's file system (0 when unknown).
uint64_t free_space(const fs::path& folder);

// A file-system error (errno): a full disk or quota gives Space with `need`
// and the folder's free bytes; anything else is Other with `text`.
DownloadError classify_io_error(int err, const std::string& text, uint64_t need, const fs::path& folder);

// An error while receiving the body (a libcurl result code and its text):
// connection failures, time limits and a body cut short give Offline; any
// other error is Other.
DownloadError classify_read_error(int curl_code, const std::string& text);
// An error of the request before any body arrived: an error status gives
// Http; any other failure (name resolution, connection, TLS, time limit) Offline.
DownloadError classify_http_error(int curl_code, uint16_t status, const std::string& text);

// Downloads every manifest file that is not already complete into the
// folder (created 0700 when missing). nullopt on success.
std::optional<DownloadError> download(const ModelSpec& manifest, const fs::path& folder,
                                      const std::atomic<bool>& cancel, const ProgressFn& progress,
                                      const DownloadOptions& options = {});

}  // namespace ravlen::model
