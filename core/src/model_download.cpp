/*
 * Downloads the model files one after another, trying several mirrors for each and resuming from a
 * ".part" file. For every mirror tried, download sets up an Attempt, whose run method drives
 * libcurl; libcurl calls back into on_body, which writes the data and watches for cancellation,
 * excess length and low speed. A finished part is hashed, renamed to its final name and entered in
 * the verified cache, in that order. Errors are sorted into kinds: lack of space and cancellation
 * end the download at once, while other failures of an attempt lead to the next mirror.
 */
#include "ravlen/model_download.h"

#include "ravlen/https.h"
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>

#include "ravlen/clock.h"
#include "ravlen/files.h"

namespace ravlen::model {

std::string DownloadError::text() const {
  constexpr uint64_t kMiB = 1024 * 1024;
  switch (kind) {
    case Kind::Offline:
      return "no connection: " + message;
    case Kind::Space:
      // Both figures are rounded down to whole units of 1024 * 1024 bytes: a need of 700000000
      // bytes is shown as 667 MB.
      return fmt::format("not enough disk space: {} MB needed, {} MB free", need / kMiB, free / kMiB);
    case Kind::Http:
      return fmt::format("server answered HTTP {}", status);
    case Kind::Corrupt:
      return message + ": checksum mismatch";
    case Kind::Cancelled:
      return "cancelled";
    case Kind::Other:
      return message;
  }
  return message;
}

namespace {

std::string strip_trailing_slashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

uint64_t file_size_or_zero(const fs::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return 0;
  return static_cast<uint64_t>(st.st_size);
}

// Compares type and size only; the content was hashed before the file got its final name, or is
// left to verify_files.
bool complete(const fs::path& path, uint64_t size) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) == size;
}

// One request for one file on one mirror: the transfer loop runs inside
// libcurl's body callback.
struct Attempt {
  // The references point at the arguments and locals of download, so an Attempt must not outlive
  // the loop pass that creates it.
  const ModelFile& file;
  const fs::path& folder;
  fs::path part;
  std::string mirror;
  const std::atomic<bool>& cancel;
  const ProgressFn& progress;
  const DownloadOptions& options;
  uint64_t done = 0;   // bytes of finished files
  uint64_t total = 0;  // manifest total
  // Set for the last mirror in the round: it gets its own time limits and is not dropped for being
  // slow, as no other mirror follows.
  bool last = false;
  // Bytes of this file held in the part. It is the resume offset before the request and grows with
  // each block written.
  uint64_t have = 0;
  CURL* curl = nullptr;
  // Stays -1 until the first body data arrives, which run also uses to tell a failed request from
  // a broken transfer.
  int fd = -1;
  Instant window_start{};
  uint64_t window_mark = 0;
  // Set by the callbacks before they stop the transfer, and kept by run in preference to libcurl's
  // own error code.
  std::optional<DownloadError> error;

  ~Attempt() {
    if (fd >= 0) ::close(fd);
  }

  uint64_t need() const { return file.size + kSpaceMargin; }

  // Opens the part once the answer's status is known: appended to when the
  // server honoured the range, otherwise written from the start.
  bool open_part() {
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // Only status 206 means that the body continues at the requested offset. With 1000 bytes on
    // disk and a 200 answer, the body starts at byte 0, so the part is truncated; appending would
    // corrupt it.
    if (have > 0 && status != 206) have = 0;
    auto opened = files::open_for_write(part, O_CREAT | (have > 0 ? O_APPEND : O_TRUNC));
    if (!opened) {
      error = classify_io_error(files::errno_of(opened.error()), opened.error().text(), need(), folder);
      return false;
    }
    fd = *opened;
    // The speed window starts with the first data, so time spent connecting does not count, and
    // resumed bytes are excluded through the mark.
    window_start = clock().now();
    window_mark = have;
    return true;
  }

  // Loops because a write may take only some of the bytes. Returns false with error set; a full
  // disk becomes the Space kind there.
  bool write_block(const char* data, size_t n) {
    while (n > 0) {
      ssize_t w = ::write(fd, data, n);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        int err = w < 0 ? errno : EIO;
        error = classify_io_error(err, "write " + part.string() + ": " + files::errno_text(err), need(), folder);
        return false;
      }
      data += w;
      n -= static_cast<size_t>(w);
    }
    return true;
  }

  // Receives each piece of the body. Returning a count other than n makes libcurl abort, so every
  // failure sets error first and then returns 0.
  size_t on_body(const char* data, size_t n) {
    if (cancel.load()) {
      error = DownloadError::cancelled();
      return 0;
    }
    if (fd < 0 && !open_part()) return 0;
    // A body longer than the file is never written past the file's size.
    size_t room = static_cast<size_t>(std::min<uint64_t>(n, file.size - have));
    // The subtraction for the room cannot wrap: download starts with at most file.size bytes, and
    // only the room is ever added. With 990 of 1000 bytes present and 30 arriving, 10 are written
    // and the error reports 1020.
    if (!write_block(data, room)) return 0;
    have += room;
    if (progress) progress(done + have, total);
    if (room < n) {
      error =
          DownloadError::offline(fmt::format("{}: got {} bytes, expected {}", file.name, have + (n - room), file.size));
      return 0;
    }
    // Measures the average rate over each window of at least speed_window, then starts a new one.
    // This runs only when data arrives; a complete stall is ended by the low-speed limit set in
    // run.
    if (!last && have < file.size) {
      Instant now = clock().now();
      auto elapsed = now - window_start;
      if (elapsed >= options.speed_window) {
        double seconds = std::chrono::duration<double>(elapsed).count();
        double rate = static_cast<double>(have - window_mark) / seconds;
        window_start = now;
        window_mark = have;
        if (rate < static_cast<double>(options.min_rate)) {
          error = DownloadError::offline(
              fmt::format("transfer from {} slower than {} KB/s", mirror, options.min_rate / 1000));
          return 0;
        }
      }
    }
    return n;
  }

  static size_t write_cb(char* data, size_t size, size_t nmemb, void* self) {
    return static_cast<Attempt*>(self)->on_body(data, size * nmemb);
  }

  // libcurl calls this also while no data flows, so a cancellation is noticed during connecting or
  // a stall. A nonzero result aborts the transfer.
  static int progress_cb(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* a = static_cast<Attempt*>(self);
    if (a->cancel.load()) {
      a->error = DownloadError::cancelled();
      return 1;
    }
    return 0;
  }

  // Runs the request; afterwards `have` is the part's size and `error` the result.
  void run() {
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), curl_easy_cleanup);
    if (!handle) {
      error = DownloadError::other("could not start an HTTP request");
      return;
    }
    // Valid only while run is active, because the handle is freed on return; open_part needs it to
    // ask for the status.
    curl = handle.get();
    const TimeLimits& limits = last ? options.last_limits : options.limits;
    std::string url = mirror + "/" + file.name;
    // An open-ended range: "1000-" asks for everything from byte 1000 on. It is sent only when the
    // part holds data.
    std::string range = fmt::format("{}-", have);
    char errbuf[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    https::restrict_to_https(curl, https::Redirects::Follow, options.test_ca_file);
    // Makes a status of 400 or more fail the request, so that an error page is not written into
    // the part as model data.
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count() * 1000));
    // No data at all for the read limit ends the attempt.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.read.count()));
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, static_cast<long>(kReadBlock));
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
    if (have > 0) curl_easy_setopt(curl, CURLOPT_RANGE, range.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Attempt::write_cb);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &Attempt::progress_cb);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);

    CURLcode rc = curl_easy_perform(curl);
    // A callback has already named the cause; libcurl would only report that the transfer was
    // aborted.
    if (error) return;
    std::string text = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    if (rc == CURLE_OK) {
      if (fd < 0 && !open_part()) return;  // an empty body still decides the part's start
      // libcurl's success means the answer was complete, not that it had the manifest's length, so
      // a short file is caught here.
      if (have != file.size)
        error = DownloadError::offline(fmt::format("{}: got {} bytes, expected {}", file.name, have, file.size));
      return;
    }
    // An open part means the body had begun, so the failure is one of the transfer. Without it the
    // server refused or was never reached, and the status may tell which.
    if (fd >= 0) {
      error = classify_read_error(rc, text);
    } else {
      long status = 0;
      curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
      error = classify_http_error(rc, static_cast<uint16_t>(status), text);
    }
  }
};

}  // namespace

// Swaps the hub's origin for each mirror's and keeps the path: with hub "H", a base of "H/a/b"
// yields "H/a/b" and "M/a/b" for a mirror "M". A base elsewhere is returned alone.
std::vector<std::string> mirror_urls(const std::string& base_url, const MirrorOrigins& origins) {
  std::string base = strip_trailing_slashes(base_url);
  std::string hub = strip_trailing_slashes(origins.hub);
  std::vector<std::string> out;
  // The character after the hub must be a slash or the end, so "Hx/a" is not mistaken for a path
  // on hub "H".
  bool on_hub = !hub.empty() && base.starts_with(hub) && (base.size() == hub.size() || base[hub.size()] == '/');
  if (!on_hub) {
    out.push_back(base);
    return out;
  }
  std::string rest = base.substr(hub.size());
  for (const std::string& origin : {origins.hub, origins.model_host, origins.regional}) {
    if (origin.empty()) continue;
    std::string url = strip_trailing_slashes(strip_trailing_slashes(origin) + rest);
    // Origins may be equal; a repeated address would only retry the same server.
    if (std::find(out.begin(), out.end(), url) == out.end()) out.push_back(url);
  }
  return out;
}

uint64_t required_free_space(const ModelSpec& manifest, const fs::path& folder) {
  uint64_t total = total_size(manifest);
  uint64_t present = bytes_present(manifest, folder);
  // Avoids unsigned wrap-around if nothing remains; the margin is asked for even then.
  return (total > present ? total - present : 0) + kSpaceMargin;
}

// Counts the blocks open to unprivileged users. Returns 0 if the file system cannot be queried,
// which an error text then shows as 0 MB free.
uint64_t free_space(const fs::path& folder) {
  struct statvfs st;
  if (::statvfs(folder.c_str(), &st) != 0) return 0;
  return static_cast<uint64_t>(st.f_bavail) * static_cast<uint64_t>(st.f_frsize);
}

DownloadError classify_io_error(int err, const std::string& text, uint64_t need, const fs::path& folder) {
  if (err == ENOSPC || err == EDQUOT) return DownloadError::space(need, free_space(folder));
  return DownloadError::other(text);
}

// For failures after the body has begun: network causes become Offline, the rest Other.
DownloadError classify_read_error(int curl_code, const std::string& text) {
  switch (curl_code) {
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_GOT_NOTHING:
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_SSL_CONNECT_ERROR:
      return DownloadError::offline(text);
    default:
      return DownloadError::other(text);
  }
}

// For failures before any body: a status such as 404 is reported as Http, everything else as
// Offline.
DownloadError classify_http_error(int curl_code, uint16_t status, const std::string& text) {
  if (curl_code == CURLE_HTTP_RETURNED_ERROR && status >= 400) return DownloadError::http(status);
  return DownloadError::offline(text);
}

// Returns nothing on success and otherwise the error that ended the work. Finished files and
// usable parts stay in the folder, so a later call continues from them.
std::optional<DownloadError> download(const ModelSpec& manifest, const fs::path& folder,
                                      const std::atomic<bool>& cancel, const ProgressFn& progress,
                                      const DownloadOptions& options) {
  https::init_once();
  std::vector<std::string> mirrors = mirror_urls(manifest.base_url, options.origins);
  if (mirrors.empty()) mirrors.push_back(manifest.base_url);
  const uint64_t total = total_size(manifest);

  if (Status made = files::create_dirs(folder, files::kPrivateDir); !made)
    return classify_io_error(files::errno_of(made.error()), made.error().text(), required_free_space(manifest, folder),
                             folder);

  uint64_t present = bytes_present(manifest, folder);
  if (present < total) {
    uint64_t need = total - present + kSpaceMargin;
    struct statvfs st;
    // If the query fails, the check is skipped and the download goes ahead; a disk that fills up
    // is then reported by the write itself.
    if (::statvfs(folder.c_str(), &st) == 0) {
      uint64_t free = static_cast<uint64_t>(st.f_bavail) * static_cast<uint64_t>(st.f_frsize);
      if (free < need) return DownloadError::space(need, free);
    }
  }

  uint64_t done = 0;
  size_t first_mirror = 0;
  for (const ModelFile& file : manifest.files) {
    fs::path target = folder / file.name;
    if (complete(target, file.size)) {
      done += file.size;
      if (progress) progress(done, total);
      continue;
    }
    fs::path part = folder / (file.name + ".part");
    std::optional<DownloadError> last_error;
    std::optional<size_t> delivered;
    const size_t count = mirrors.size();
    for (size_t k = 0; k < count && !delivered; ++k) {
      // Starts with the mirror that served the previous file and wraps around: with three mirrors
      // and a start of 2, the order is 2, 0, 1.
      size_t m = (first_mirror + k) % count;
      Attempt a{file, folder, part, mirrors[m], cancel, progress, options};
      a.done = done;
      a.total = total;
      a.last = k + 1 == count;
      // Read again for every mirror, so each continues where the one before it stopped.
      a.have = file_size_or_zero(part);
      if (a.have > file.size) {
        std::error_code ec;
        // remove also returns false when the file is already gone; only a real error code counts
        // as failure.
        if (!fs::remove(part, ec) && ec) {
          a.error = classify_io_error(ec.value(), "delete " + part.string() + ": " + ec.message(), a.need(), folder);
        } else {
          a.have = 0;
        }
      }
      // A part already at full size needs no request and goes straight to the hash check.
      if (!a.error && a.have == file.size) {
        delivered = m;
        break;
      }
      if (!a.error) a.run();
      if (!a.error) {
        delivered = m;
        break;
      }
      // Another mirror would not help against a full disk or a cancellation.
      if (a.error->kind == DownloadError::Kind::Space || a.error->kind == DownloadError::Kind::Cancelled)
        return a.error;
      last_error = a.error;
    }
    if (!delivered) return last_error ? *last_error : DownloadError::offline("all model mirrors failed");

    // Hashed under the part's name, so that content which does not match never gets the final
    // name.
    auto digest = sha256_file(part);
    if (!digest) return DownloadError::other(digest.error().text());
    if (*digest != file.sha256) {
      std::error_code ec;
      // Without this, the next call would find a full-size part, skip the request and fail on the
      // same bytes again.
      fs::remove(part, ec);
      return DownloadError::corrupt(file.name);
    }
    // Both names lie in one folder, so the rename replaces a wrong-sized old file in a single
    // step.
    if (::rename(part.c_str(), target.c_str()) != 0) {
      int err = errno;
      return classify_io_error(err, "rename " + part.string() + ": " + files::errno_text(err),
                               required_free_space(manifest, folder), folder);
    }
    // Must follow the rename, because the size and time are read under the final name. It spares
    // verify_files from hashing a large file again.
    record_verified(folder, file.name);
    done += file.size;
    if (progress) progress(done, total);
    first_mirror = *delivered;
  }
  return std::nullopt;
}

}  // namespace ravlen::model
