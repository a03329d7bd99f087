/*
 * Builds the JSON object of an entry, used both for the page's list and for the entry file, so a
 * renamed key affects both.
 */
#include "history/history_entry.h"

#include <cmath>

namespace ravlen {

json::Json Entry::serialize() const {
  json::Json out = json::Json::object();
  out["id"] = id;
  out["started_at"] = started_at;
  out["duration_s"] = std::isfinite(duration_s) ? json::Json(duration_s) : json::Json(nullptr);
  // The status value is the index into the names, so enum and array must keep the same order:
  // Failed is 2 and gives "failed".
  out["status"] = kEntryStatusNames[static_cast<size_t>(status)];
  out["text"] = text ? json::Json(*text) : json::Json(nullptr);
  out["error"] = error ? json::Json(*error) : json::Json(nullptr);
  return out;
}

}  // namespace ravlen
