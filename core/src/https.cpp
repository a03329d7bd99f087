/*
 * Initialises libcurl once per process and limits a handle to HTTPS, with certificate and host
 * name checks on.
 */
#include "ravlen/https.h"

#include <mutex>

namespace ravlen::https {

void init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

void restrict_to_https(CURL* c, Redirects redirects, const std::string& ca_file) {
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  // Redirect targets have their own protocol list, so a followed redirect cannot drop to plain
  // http.
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  if (redirects == Redirects::Follow) {
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  } else {
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  }
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  // An empty ca_file leaves libcurl's default certificate store in use.
  if (!ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, ca_file.c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
}

}  // namespace ravlen::https
