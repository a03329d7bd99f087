#pragma once
// The account profile as the program keeps it: one field, the e-mail address.
#include <string>

#include "ravlen/error.h"
#include "ravlen/json.h"

namespace ravlen {

struct Me {
  std::string email;

  // Reads the settings value "me": null gives no profile; an object gives a
  // profile from its "email" ("" when missing; other members skipped; a
  // repeated "email" is an error); anything else is an error.
  static Result<std::optional<Me>> deserialize_optional(const json::Json& value);
  json::Json serialize() const;

  bool operator==(const Me&) const = default;
};

}  // namespace ravlen
