/*
 * Writes the update record as JSON, with null for an absent error, and copies it out so that
 * callers hold no lock while using it.
 */
#include "shell/update_info.h"

namespace ravlen {

json::Json UpdateInfo::serialize() const {
  json::Json out = json::Json::object();
  out["version"] = version;
  out["installing"] = installing;
  out["waiting"] = waiting;
  out["done"] = done;
  out["total"] = total;
  out["error"] = error ? json::Json(*error) : json::Json(nullptr);
  return out;
}

namespace update {
std::optional<UpdateInfo> current_update_info(UpdateState& state) { return *state.info.lock(); }
}  // namespace update

}  // namespace ravlen
