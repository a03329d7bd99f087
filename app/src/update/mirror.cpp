/*
 * Finds a second address for a failed download by swapping only the host; path, query and fragment
 * are carried over, so the file name the signature names still matches.
 */
#include "update/mirror.h"

#include "app_config_build.h"

namespace ravlen::update {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

UpdateHosts build_hosts() {
  return UpdateHosts{RAVLEN_UPDATE_SITE_HOST, RAVLEN_UPDATE_API_HOST, RAVLEN_UPDATE_DOWNLOAD_HOST,
                     RAVLEN_UPDATE_MIRROR_HOST};
}

std::optional<std::string> retry_url(std::string_view url, const UpdateHosts& hosts) {
  constexpr std::string_view kScheme = "https://";
  if (!url.starts_with(kScheme)) return std::nullopt;
  std::string_view rest = url.substr(kScheme.size());
  // For the rest "h:8443/a?b", `end` is 6: the authority is "h:8443" and "/a?b" is appended below.
  // Without such a character `end` is npos and the whole rest is the authority.
  size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;
  std::string host = lower(authority);
  const std::string* replacement = nullptr;
  if (!hosts.site.empty() && host == lower(hosts.site))
    replacement = &hosts.api;
  else if (!hosts.download.empty() && host == lower(hosts.download))
    replacement = &hosts.download_mirror;
  if (!replacement || replacement->empty()) return std::nullopt;
  std::string out(kScheme);
  out += *replacement;
  if (end != std::string_view::npos) out += rest.substr(end);
  return out;
}

}  // namespace ravlen::update
