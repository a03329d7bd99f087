/*
 * Converts a Me record to and from JSON: reading takes null as an empty optional and an object
 * with or without an email, and answers other JSON types with an error.
 */
#include "ravlen/me.h"

namespace ravlen {

Result<std::optional<Me>> Me::deserialize_optional(const json::Json& value) {
  if (value.is_null()) return std::optional<Me>{};
  if (!value.is_object()) return Error(fmt::format("invalid type: {}, expected struct Me", json::type_name(value)));
  // parse_strict already refuses repeated keys within an object.
  Me me;
  if (auto it = value.find("email"); it != value.end()) {
    auto email = json::get_string(*it);
    if (!email) return email.error();
    me.email = *email;
  }
  return std::optional<Me>(std::move(me));
}

json::Json Me::serialize() const {
  json::Json j = json::Json::object();
  j["email"] = email;
  return j;
}

}  // namespace ravlen
