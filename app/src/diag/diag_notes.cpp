/*
 * Turns the stored notes of the last manual and problem reports into status JSON, where an absent
 * id is written as null so that its key is still present.
 */
#include "diag/diag_notes.h"

namespace ravlen {

namespace {
json::Json optional_text(const std::optional<std::string>& s) { return s ? json::Json(*s) : json::Json(nullptr); }
}  // namespace

json::Json diag_note_json(const std::optional<DiagNote>& note) {
  if (!note) return nullptr;
  json::Json out = json::Json::object();
  out["state"] = note->state;
  out["id"] = optional_text(note->id);
  return out;
}

json::Json problem_note_json(const std::optional<ProblemNote>& note) {
  if (!note) return nullptr;
  json::Json out = json::Json::object();
  out["state"] = note->state;
  out["id"] = optional_text(note->id);
  out["email"] = note->email;
  return out;
}

}  // namespace ravlen
