#pragma once
// The one second try of a failed package download: a package on the site
// host is fetched again from the service's regional API host, one on the
// download host from that host's regional mirror. Hosts are "host" or
// "host:port", build settings.
#include <optional>
#include <string>
#include <string_view>

namespace ravlen::update {

struct UpdateHosts {
  std::string site;
  std::string api;
  std::string download;
  std::string download_mirror;
};

// The hosts of this build.
UpdateHosts build_hosts();

// The address of the second try, or none: the scheme must be exactly
// "https" and the host (with its port, compared without regard to case) the
// site or the download host; an address with user information is never moved.
std::optional<std::string> retry_url(std::string_view url, const UpdateHosts& hosts);

}  // namespace ravlen::update
