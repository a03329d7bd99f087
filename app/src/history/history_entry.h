#pragma once
// One dictation of the history as the status and the page see it. (The
// history module owns the store; only the record and its JSON form live here.)
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ravlen/json.h"

namespace ravlen {

enum class EntryStatus : uint8_t { Recording, Ok, Failed, Interrupted, Cancelled };

inline constexpr std::array<std::string_view, 5> kEntryStatusNames = {"recording", "ok", "failed", "interrupted",
                                                                      "cancelled"};

struct Entry {
  std::string id;
  int64_t started_at = 0;  // Unix seconds
  double duration_s = 0;
  EntryStatus status = EntryStatus::Recording;
  std::optional<std::string> text;
  std::optional<std::string> error;

  // {"id","started_at","duration_s","status","text","error"}; a duration
  // that is not finite is written as null.
  json::Json serialize() const;
  bool operator==(const Entry&) const = default;
};

}  // namespace ravlen
