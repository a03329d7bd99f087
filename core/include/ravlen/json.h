#pragma once
// JSON: one strict reader and writers that keep the field order we give.
//
// Json is nlohmann's ordered_json: objects keep insertion order, so a writer
// that adds members in the documented order writes them in that order, and
// null members are written as null.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ravlen/error.h"

namespace ravlen::json {

using Json = nlohmann::ordered_json;

// Arrays and objects nested deeper than this are refused ("nested too deeply");
// the documents we read nest a few levels.
inline constexpr int kMaxDepth = 16;

// Parses exactly one JSON document. Errors: invalid JSON, invalid UTF-8, a
// byte-order mark, anything but JSON white space (space, tab, LF, CR) after
// the document, a key repeated within one object, and nesting deeper than
// kMaxDepth.
Result<Json> parse_strict(std::string_view text);

// Compact form: no white space, "," and ":" bare; UTF-8 kept as is; control
// characters escaped (\b \f \n \r \t, others \u00xx in lower case).
std::string dump(const Json& value);
// Pretty form: members on their own lines, indented two spaces per level,
// no line feed after the last brace.
std::string dump_pretty(const Json& value);

// Enumerations stored by name: the value is a string holding one of `names`,
// or an object with exactly one member whose key is such a name and whose
// value is null. Returns the name's position. An unknown name gives
// "unknown variant `x`, expected one of `a`, `b`".
Result<size_t> read_name(const Json& value, std::span<const std::string_view> names);

// Exact-type readers used by the strict record readers. Integers must be JSON
// integers (no fraction or exponent) within range.
Result<std::string> get_string(const Json& value);
Result<bool> get_bool(const Json& value);
Result<uint64_t> get_u64(const Json& value);
Result<int64_t> get_i64(const Json& value);
Result<uint32_t> get_u32(const Json& value);
Result<double> get_number(const Json& value);  // integer or float

// The name of a value's JSON type, for error texts ("string", "integer", ...).
std::string type_name(const Json& value);

}  // namespace ravlen::json
