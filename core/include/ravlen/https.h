#pragma once
// What every libcurl request of the program shares: the library is set up
// once per process, and a request speaks HTTPS only, with the server's
// certificate and host name checked.
#include <curl/curl.h>

#include <string>

namespace ravlen::https {

// curl_global_init, once per process; call before the first curl_easy_init.
void init_once();

enum class Redirects { Refuse, Follow };

// HTTPS only, also after a redirect when redirects are followed (5 at the
// most); peer and host verified; no signals. A non-empty `ca_file` replaces
// the system's certificate authorities (a test's own CA).
void restrict_to_https(CURL* c, Redirects redirects, const std::string& ca_file);

}  // namespace ravlen::https
