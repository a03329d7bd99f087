/*
 * Runs blocking GET requests on libcurl, either collecting a short body in memory or passing it on
 * block by block. get_small and get_stream both get a prepared handle from new_request, attach
 * their own write callback and perform the transfer. A callback stops a transfer by returning 0
 * and leaves the reason in its own object, which is looked at before libcurl's result, since that
 * would only report a failed write.
 */
#include "update/fetch.h"

#include "ravlen/https.h"

#include <memory>

namespace ravlen::update {
namespace {

struct CurlFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
using Handle = std::unique_ptr<CURL, CurlFree>;

// libcurl keeps the pointer to errbuf, so the buffer has to outlive the handle. Both callers
// declare it first, so it is destroyed last.
Result<Handle> new_request(const std::string& url, const FetchOptions& o, char* errbuf) {
  https::init_once();
  Handle h(curl_easy_init());
  if (!h) return Error("could not start an HTTPS request");
  CURL* c = h.get();
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  https::restrict_to_https(c, https::Redirects::Follow, o.ca_file);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, static_cast<long>(o.connect.count()));
  if (o.total) curl_easy_setopt(c, CURLOPT_TIMEOUT, static_cast<long>(o.total->count()));
  if (o.stall) {
    // Together these two end a transfer that stays below 1 byte per second for the stall time.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(o.stall->count()));
  }
  return h;
}

// The buffer stays empty when libcurl has no detail to add; the general text for the code is used
// then.
std::string curl_text(CURLcode rc, const char* errbuf) { return errbuf[0] ? errbuf : curl_easy_strerror(rc); }

uint16_t status_of(CURL* c) {
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  return status > 0 && status < 1000 ? static_cast<uint16_t>(status) : 0;
}

struct SmallBody {
  std::string body;
  size_t max;
  bool too_long = false;
  static size_t write(char* data, size_t size, size_t n, void* self) {
    auto* b = static_cast<SmallBody*>(self);
    size_t len = size * n;
    // The body never grows past max, so the subtraction cannot wrap. With max 10 and 8 bytes held,
    // a block of 3 is refused whole.
    if (len > b->max - b->body.size()) {
      b->too_long = true;
      return 0;
    }
    b->body.append(data, len);
    return len;
  }
};

struct Stream {
  CURL* curl;
  const StreamSink& sink;
  bool started = false;
  uint64_t received = 0;
  std::optional<Error> error;

  static size_t write(char* data, size_t size, size_t n, void* self) {
    auto* s = static_cast<Stream*>(self);
    size_t len = size * n;
    if (!s->started) {
      s->started = true;
      // Checked at the first block, so the body of an error page never reaches the sink.
      if (uint16_t status = status_of(s->curl); status != 200) {
        s->error = errorf("server answered HTTP {}", status);
        return 0;
      }
      // libcurl leaves -1 here when the server announced no length, and the sink then gets none.
      curl_off_t length = -1;
      curl_easy_getinfo(s->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
      std::optional<uint64_t> announced;
      if (length >= 0) announced = static_cast<uint64_t>(length);
      if (auto ok = s->sink.on_start(announced); !ok) {
        s->error = ok.error();
        return 0;
      }
    }
    if (auto ok = s->sink.on_data(std::span<const char>(data, len)); !ok) {
      s->error = ok.error();
      return 0;
    }
    s->received += len;
    return len;
  }
};

}  // namespace

Result<Fetched> get_small(const std::string& url, size_t max_body, const FetchOptions& options) {
  char errbuf[CURL_ERROR_SIZE] = {};
  auto h = new_request(url, options, errbuf);
  if (!h) return h.error();
  SmallBody body{{}, max_body};
  curl_easy_setopt(h->get(), CURLOPT_WRITEFUNCTION, &SmallBody::write);
  curl_easy_setopt(h->get(), CURLOPT_WRITEDATA, &body);
  CURLcode rc = curl_easy_perform(h->get());
  if (body.too_long) return errorf("answer larger than {} bytes", max_body);
  if (rc != CURLE_OK) return Error(curl_text(rc, errbuf));
  // Any HTTP status counts as success here; judging it is left to the caller.
  return Fetched{status_of(h->get()), std::move(body.body)};
}

Result<uint64_t> get_stream(const std::string& url, const FetchOptions& options, const StreamSink& sink) {
  char errbuf[CURL_ERROR_SIZE] = {};
  auto h = new_request(url, options, errbuf);
  if (!h) return h.error();
  Stream stream{h->get(), sink};
  curl_easy_setopt(h->get(), CURLOPT_WRITEFUNCTION, &Stream::write);
  curl_easy_setopt(h->get(), CURLOPT_WRITEDATA, &stream);
  CURLcode rc = curl_easy_perform(h->get());
  if (stream.error) return *stream.error;
  if (rc != CURLE_OK) return Error(curl_text(rc, errbuf));
  // An answer without a body may never call the callback, so its status has to be checked here
  // too.
  if (uint16_t status = status_of(h->get()); status != 200) return errorf("server answered HTTP {}", status);
  // An empty 200 answer still starts the sink once, with length 0.
  if (!stream.started) {
    if (auto ok = sink.on_start(0); !ok) return ok.error();
  }
  return stream.received;
}

}  // namespace ravlen::update
