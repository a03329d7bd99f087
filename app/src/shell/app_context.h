#pragma once
// The application context: the configuration, the package identity, the
// embedded page and the access list of the page, built once at start and
// read-only afterwards.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app_config.h"
#include "shell/assets.h"

namespace ravlen {

struct AccessGrant {
  bool local = true;                         // pages of the program's own origin
  std::vector<std::string> window_patterns;  // glob patterns on the calling window's label
};

// Which of the shell's own page operations a page may call. The program's
// own commands are not subject to it. Our shell has two page operations:
// invoking a command and listening to an event ("event:listen").
class AccessList {
 public:
  std::map<std::string, std::vector<AccessGrant>, std::less<>> allowed;
  std::map<std::string, std::vector<AccessGrant>, std::less<>> denied;

  // Listening to events, for the window "main" and the program's own pages.
  static AccessList bridge_default();

  bool check(std::string_view operation, std::string_view window_label, bool local_origin) const;
};

struct AppContext {
  AppConfiguration config;
  PackageIdentity identity;
  const AssetTable* assets = nullptr;
  AccessList access;
};

namespace main {
// Fatal when the version text does not parse.
AppContext build_app_context(const AssetTable& assets);
}  // namespace main

}  // namespace ravlen
