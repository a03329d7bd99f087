#pragma once
// The update the program knows of, as the status and the tray show it. (The
// update module fills it; only the record, its holder and its JSON form live here.)
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "ravlen/fatal.h"
#include "ravlen/json.h"

namespace ravlen {

struct UpdateInfo {
  std::string version;
  bool installing = false;
  bool waiting = false;
  uint64_t done = 0;
  uint64_t total = 0;
  std::optional<std::string> error;

  // {"version","installing","waiting","done","total","error"}
  json::Json serialize() const;
  bool operator==(const UpdateInfo&) const = default;
};

// What an update endpoint offers: the version, the package's address and the
// package's minisign signature file (its text). The update module reads it.
struct UpdateOffer {
  std::string version;
  std::string url;
  std::string signature;
  bool operator==(const UpdateOffer&) const = default;
};

struct UpdateState {
  Guarded<std::optional<UpdateInfo>> info{"update info"};
  // The offer of the last check that found one; cloned by each installation.
  Guarded<std::optional<UpdateOffer>> handle{"update handle"};
  // Set for the whole of an installation attempt.
  std::atomic<bool> busy{false};
};

namespace update {
// A copy of the known update, taken under its own lock.
std::optional<UpdateInfo> current_update_info(UpdateState& state);
}  // namespace update

}  // namespace ravlen
