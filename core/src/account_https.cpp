/*
 * Runs one blocking HTTPS request on a fresh libcurl handle and folds every outcome into an
 * Answer. The request's headers and body are first copied into local storage, which libcurl reads
 * during the transfer while a callback collects the reply into a capped string. A libcurl error or
 * an impossible status becomes a transport failure with a text; otherwise the caller gets the
 * status and body and judges them itself. The handle and header list are owned by smart pointers,
 * so an early return frees them.
 */
#include "account_https.h"

#include "ravlen/https.h"

#include <algorithm>
#include <memory>

namespace ravlen::account::https {
namespace {

constexpr long kConnectTimeoutMs = 8000;
// Covers the whole exchange, so the up to 8 s spent connecting count towards these 20 s.
constexpr long kTotalTimeoutMs = 20000;
// The service answers with small objects; bytes past this are not kept, so
// an oversized answer reads as a malformed one.
constexpr size_t kMaxAnswerBytes = 1 << 20;

// Returns n even when bytes are dropped, because libcurl aborts the transfer on a smaller count.
// With 1,048,570 bytes held, a chunk of 16 adds 6 and still reports 16.
size_t append_body(char* data, size_t size, size_t count, void* user) {
  auto* body = static_cast<std::string*>(user);
  size_t n = size * count;
  if (body->size() < kMaxAnswerBytes) body->append(data, std::min(n, kMaxAnswerBytes - body->size()));
  return n;
}

struct CurlFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

Answer failed(std::string text) {
  Answer a;
  a.transport_failed = true;
  a.failure = std::move(text);
  return a;
}

}  // namespace

Answer perform(const Request& request) {
  ravlen::https::init_once();

  std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
  if (!curl) return failed("could not start an HTTPS request");
  CURL* c = curl.get();
  // Starts zeroed so that error[0] later tells whether libcurl wrote a message.
  char error[CURL_ERROR_SIZE] = {};
  std::string body;

  std::unique_ptr<curl_slist, CurlFree> headers;
  auto add_header = [&headers](const char* line) {
    curl_slist* list = curl_slist_append(headers.get(), line);
    // A failed append leaves the old list intact and still owned by headers.
    if (!list) return false;
    (void)headers.release();  // the list grew in place or was created: keep its head
    headers.reset(list);
    return true;
  };
  for (const std::string& h : request.headers)
    if (!add_header(h.c_str())) return failed("out of memory");
  // A POST body is sent at once, without waiting for "100 Continue".
  if (request.body && !add_header("Expect:")) return failed("out of memory");
  // libcurl keeps only a pointer to POST data, so this copy must outlive curl_easy_perform.
  const std::string post_data = request.body.value_or(std::string());

  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  ravlen::https::restrict_to_https(c, ravlen::https::Redirects::Refuse, request.ca_file);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, kTotalTimeoutMs);
  curl_easy_setopt(c, CURLOPT_USERAGENT, RAVLEN_ACCOUNT_USER_AGENT);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, append_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
  // Any method other than "POST" goes out as GET, and its body is not sent.
  if (request.method == "POST") {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    // The explicit size lets a body contain NUL bytes.
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(post_data.size()));
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, post_data.c_str());
  } else {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  }

  CURLcode rc = curl_easy_perform(c);
  if (rc != CURLE_OK) return failed(error[0] ? std::string(error) : std::string(curl_easy_strerror(rc)));
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  // Keeps the cast to uint16_t lossless; libcurl reports 0 when no status arrived.
  if (status < 100 || status > 999) return failed("no HTTP status in the answer");
  Answer a;
  a.status = static_cast<uint16_t>(status);
  a.body = std::move(body);
  return a;
}

}  // namespace ravlen::account::https
