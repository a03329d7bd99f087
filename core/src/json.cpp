/*
 * Parses JSON more strictly than the library does by default and reads typed values out of it,
 * with these failures returned as Error rather than thrown. parse_strict refuses a byte-order
 * mark, deep nesting and repeated keys, the last two through a parser callback. The get_ functions
 * and read_name then check a parsed value, so that a wrong type or an integer out of range is
 * refused with a message saying what was expected.
 */
#include "ravlen/json.h"

#include <limits>
#include <set>
#include <vector>

namespace ravlen::json {
namespace {

// Thrown out of the parser callback to stop the parse, and caught in parse_strict.
struct DuplicateKey {
  std::string key;
};
struct TooDeep {};

}  // namespace

Result<Json> parse_strict(std::string_view text) {
  if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
      static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF)
    return Error("byte-order mark before the JSON document");
  // One set per open object, innermost last. {"a":{"a":1}} passes because the two keys fall into
  // different sets, while {"a":1,"a":2} fails.
  std::vector<std::set<std::string>> keys;
  // `depth` counts the containers already open around the one that starts.
  auto cb = [&](int depth, Json::parse_event_t event, Json& parsed) -> bool {
    switch (event) {
      case Json::parse_event_t::array_start:
        // The outermost container comes with depth 0, so kMaxDepth nested containers still pass
        // and one more is refused.
        if (depth >= kMaxDepth) throw TooDeep{};
        break;
      case Json::parse_event_t::object_start:
        if (depth >= kMaxDepth) throw TooDeep{};
        keys.emplace_back();
        break;
      case Json::parse_event_t::object_end:
        if (!keys.empty()) keys.pop_back();
        break;
      case Json::parse_event_t::key: {
        const auto& k = parsed.get_ref<const std::string&>();
        if (!keys.empty() && !keys.back().insert(k).second) throw DuplicateKey{k};
        break;
      }
      default:
        break;
    }
    return true;
  };
  try {
    // The two flags keep exceptions on, so malformed text reaches the last catch below, and make
    // comments in the text an error.
    return Json::parse(text.begin(), text.end(), cb, true, false);
  } catch (const TooDeep&) {
    return Error("nested too deeply");
  } catch (const DuplicateKey& d) {
    return Error("duplicate field `" + d.key + "`");
  } catch (const Json::exception& e) {
    return Error(e.what());
  }
}

std::string dump(const Json& value) {
  // The replace handler puts U+FFFD in place of invalid UTF-8, where the library's default would
  // throw.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string dump_pretty(const Json& value) {
  return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::string type_name(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "boolean";
    case Json::value_t::string: return "string";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer";
    case Json::value_t::number_float: return "floating point";
    case Json::value_t::object: return "map";
    case Json::value_t::array: return "sequence";
    default: return "value";
  }
}

namespace {
Error wrong_type(const Json& v, const char* expected) {
  return Error(fmt::format("invalid type: {}, expected {}", type_name(v), expected));
}
}  // namespace

// Accepts "b" or {"b":null} and returns the position in names: with the names a and b, both forms
// give 1.
Result<size_t> read_name(const Json& value, std::span<const std::string_view> names) {
  std::string name;
  if (value.is_string()) {
    name = value.get<std::string>();
  } else if (value.is_object() && value.size() == 1 && value.begin().value().is_null()) {
    name = value.begin().key();
  } else {
    return Error(fmt::format("invalid type: {}, expected enum", type_name(value)));
  }
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return i;
  std::string expected;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) expected += ", ";
    expected += '`';
    expected += names[i];
    expected += '`';
  }
  return Error(fmt::format("unknown variant `{}`, expected one of {}", name, expected));
}

Result<std::string> get_string(const Json& v) {
  if (!v.is_string()) return wrong_type(v, "a string");
  return v.get<std::string>();
}

Result<bool> get_bool(const Json& v) {
  if (!v.is_boolean()) return wrong_type(v, "a boolean");
  return v.get<bool>();
}

Result<uint64_t> get_u64(const Json& v) {
  if (v.is_number_unsigned()) return v.get<uint64_t>();
  // The parser stores non-negative integers as unsigned, so a signed value here is negative or was
  // built in code.
  if (v.is_number_integer()) {
    int64_t i = v.get<int64_t>();
    if (i >= 0) return static_cast<uint64_t>(i);
    return Error(fmt::format("invalid value: integer `{}`, expected u64", i));
  }
  return wrong_type(v, "u64");
}

Result<uint32_t> get_u32(const Json& v) {
  // is_number_integer is true for unsigned numbers as well, so both kinds get past this check.
  if (!v.is_number_integer()) return wrong_type(v, "u32");
  if (v.is_number_unsigned()) {
    uint64_t u = v.get<uint64_t>();
    if (u <= std::numeric_limits<uint32_t>::max()) return static_cast<uint32_t>(u);
    return Error(fmt::format("invalid value: integer `{}`, expected u32", u));
  }
  int64_t i = v.get<int64_t>();
  if (i >= 0 && i <= std::numeric_limits<uint32_t>::max()) return static_cast<uint32_t>(i);
  return Error(fmt::format("invalid value: integer `{}`, expected u32", i));
}

Result<int64_t> get_i64(const Json& v) {
  if (v.is_number_unsigned()) {
    uint64_t u = v.get<uint64_t>();
    // Compared while still unsigned: 9223372036854775808, one past the maximum, would turn
    // negative if cast first.
    if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return static_cast<int64_t>(u);
    return Error(fmt::format("invalid value: integer `{}`, expected i64", u));
  }
  if (v.is_number_integer()) return v.get<int64_t>();
  return wrong_type(v, "i64");
}

Result<double> get_number(const Json& v) {
  if (!v.is_number()) return wrong_type(v, "f64");
  // Integers pass too, and those beyond 2^53 may be rounded.
  return v.get<double>();
}

}  // namespace ravlen::json
