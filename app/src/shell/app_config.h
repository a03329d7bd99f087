#pragma once
// The program's build-time configuration: identity, version, the page's
// security policy and the updater's settings. Nothing here is read at run
// time; the update endpoints and the updater's public key are build
// settings (RAVLEN_UPDATE_ENDPOINTS, RAVLEN_UPDATE_PUBKEY).
#include <array>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ravlen/error.h"
#include "ravlen/json.h"

namespace ravlen {

// A semantic version: major.minor.patch, an optional pre-release and build part.
struct SemVer {
  uint64_t major = 0, minor = 0, patch = 0;
  std::string pre_release;  // "" when none
  std::string build;        // ignored in comparisons

  static Result<SemVer> parse(std::string_view text);
  std::string to_string() const;
  std::strong_ordering operator<=>(const SemVer& other) const;
  bool operator==(const SemVer& other) const { return (*this <=> other) == 0; }
};

namespace app_config {

inline constexpr std::string_view kProductName = "Amber Pelican";
inline constexpr std::string_view kMainExecutable = "amber-pelican";
inline constexpr std::string_view kVersion = "0.1.20";
inline constexpr std::string_view kBundleIdentifier = "com.hollin.amberpelican.desktop";
inline constexpr std::string_view kUiFolder = "ui";
inline constexpr std::string_view kDescription =
    "Amber Pelican for Windows, Linux and Mac (Intel): hold a key, speak, the text is pasted.";
inline constexpr std::string_view kPackageName = "ravlen-app";

// The page may load everything from its own origin, use inline styles and
// data: images, and open no connection at all: its one channel to the
// program is the shell's message bridge, which is not a network connection.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; connect-src 'none'";

inline constexpr std::array<std::string_view, 5> kBundleIcons = {
    "icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.png", "icons/icon.ico"};

// The update manifest path; the updater fills {{target}} and {{arch}}.
inline constexpr std::string_view kUpdateManifestPath = "/updates/desktop/{{target}}-{{arch}}.json";

// Build settings.
std::vector<std::string> update_endpoints();
std::string update_pubkey();
// Seven lower-case hexadecimal digits: the sources' short revision at configure time.
std::string build_id();

// The plugin section: {"updater": {"endpoints": [...], "pubkey": "...",
// "windows": {"installMode": "passive"}}}.
json::Json plugin_settings();

}  // namespace app_config

struct AppConfiguration {
  std::string product_name{app_config::kProductName};
  std::string main_executable{app_config::kMainExecutable};
  std::string version{app_config::kVersion};
  std::string identifier{app_config::kBundleIdentifier};
  std::string ui_folder{app_config::kUiFolder};
  std::string content_security_policy{app_config::kContentSecurityPolicy};
  std::vector<std::string> icons{app_config::kBundleIcons.begin(), app_config::kBundleIcons.end()};
  json::Json plugins = app_config::plugin_settings();
};

struct PackageIdentity {
  std::string name{app_config::kProductName};
  SemVer version;
  std::string authors;
  std::string description{app_config::kDescription};
  std::string package_name{app_config::kPackageName};
};

}  // namespace ravlen
