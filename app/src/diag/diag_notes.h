#pragma once
// The outcomes of the last manual crash report and the last problem report,
// as the status shows them. (The diagnostics module keeps them; only the
// records and their status form live here.)
#include <optional>
#include <string>

#include "ravlen/json.h"

namespace ravlen {

// The result of the last manual report: "sent" (with the id), "queued" or "failed".
struct DiagNote {
  std::string state;
  std::optional<std::string> id;
  bool operator==(const DiagNote&) const = default;
};

// The result of the last problem report: "sent" (with the id) or "failed".
struct ProblemNote {
  std::string email;  // as the user typed it
  std::optional<std::string> id;
  std::string state;
  bool operator==(const ProblemNote&) const = default;
};

// Status JSON: {"state","id"} / {"state","id","email"}, or null without a note.
json::Json diag_note_json(const std::optional<DiagNote>& note);
json::Json problem_note_json(const std::optional<ProblemNote>& note);

}  // namespace ravlen
