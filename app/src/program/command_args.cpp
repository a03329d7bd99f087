/*
 * Turns the JSON a page sent into typed argument values, or into the text that rejects the call.
 * read_command_args walks a command's specs in order, looks up each key and hands the value to
 * read_arg_value, which picks the reader for the kind. The readers return only the reason; the key
 * and the command name are put around it in one place, at the end of each round.
 */
#include "program/command_args.h"

#include <limits>

#include "ravlen/utf8.h"

namespace ravlen::main {
namespace {

// Keeps a whole-numbered float distinguishable from an integer in the message: 5.0 formats as "5"
// and gets ".0" added. The searched letters leave "1e+20", "nan" and "inf" as they are.
std::string float_text(double d) {
  std::string s = fmt::format("{}", d);
  if (s.find_first_of(".eEna") == std::string::npos) s += ".0";
  return s;
}

Error type_error(const json::Json& value, std::string_view expected) {
  return Error(fmt::format("invalid type: {}, expected {}", describe_value(value), expected));
}

// One name stands alone, two are joined by "or", and three give "one of `a`, `b`, `c`".
std::string expected_names(std::span<const std::string_view> names) {
  auto tick = [](std::string_view n) { return fmt::format("`{}`", n); };
  if (names.size() == 1) return tick(names[0]);
  if (names.size() == 2) return fmt::format("{} or {}", tick(names[0]), tick(names[1]));
  std::string out = "one of ";
  for (size_t i = 0; i < names.size(); ++i) out += (i ? ", " : "") + tick(names[i]);
  return out;
}

// GCC 12 warns (-Wmaybe-uninitialized, seen with -fsanitize=address) that an
// ArgValue holding a flag, a name or days, moved into its Result, may read an
// uninitialised std::string: it follows the string alternative's move on a path
// the variant's index rules out. The functions building ArgValues are exempt.
#pragma GCC diagnostic push
#ifndef __clang__  // clang has no such warning
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// The position of the name is cast straight to the enumerator, so a name table must list its names
// in the order of the enumerators' values, starting at zero. Reordering either side alone would
// silently select the wrong value.
template <typename E, size_t N>
Result<ArgValue> read_enum(const json::Json& value, const std::array<std::string_view, N>& names) {
  auto i = from_command_arg(value, names);
  if (!i) return i.error();
  return ArgValue(static_cast<E>(*i));
}

// Null means no number of days and gives an empty optional. Signed and unsigned JSON integers are
// stored differently, so each is range-checked in its own type: 4294967296 fails in the first
// check and -1 in the second, both with the number in the text. A float such as 7.0 is a type
// error.
Result<ArgValue> read_days(const json::Json& value) {
  if (value.is_null()) return ArgValue(std::optional<uint32_t>());
  if (!value.is_number_integer()) return type_error(value, "u32");
  if (value.is_number_unsigned()) {
    uint64_t u = value.get<uint64_t>();
    if (u <= std::numeric_limits<uint32_t>::max()) return ArgValue(std::optional<uint32_t>(static_cast<uint32_t>(u)));
    return Error(fmt::format("invalid value: integer `{}`, expected u32", u));
  }
  int64_t i = value.get<int64_t>();
  if (i >= 0 && i <= std::numeric_limits<uint32_t>::max())
    return ArgValue(std::optional<uint32_t>(static_cast<uint32_t>(i)));
  return Error(fmt::format("invalid value: integer `{}`, expected u32", i));
}
#pragma GCC diagnostic pop

}  // namespace

std::string describe_value(const json::Json& v) {
  switch (v.type()) {
    case json::Json::value_t::null: return "null";
    case json::Json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    case json::Json::value_t::number_integer: return fmt::format("integer `{}`", v.get<int64_t>());
    case json::Json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<uint64_t>());
    case json::Json::value_t::number_float: return fmt::format("floating point `{}`", float_text(v.get<double>()));
    case json::Json::value_t::string: return "string " + utf8::debug_quoted(v.get_ref<const std::string&>());
    case json::Json::value_t::array: return "sequence";
    case json::Json::value_t::object: return "map";
    default: return "value";
  }
}

Result<size_t> from_command_arg(const json::Json& value, std::span<const std::string_view> names) {
  std::string_view name;
  if (value.is_string()) {
    name = value.get_ref<const std::string&>();
  } else if (value.is_object()) {
    // The size is tested first, so begin() is only read on an object that has a member. {"x":
    // null} then reads the same as "x".
    if (value.size() != 1 || !value.begin().value().is_null())
      return Error("invalid value: map, expected map with a single key");
    name = value.begin().key();
  } else {
    return type_error(value, "string or map");
  }
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return i;
  return Error(fmt::format("unknown variant `{}`, expected {}", name, expected_names(names)));
}

// The same false warning as above.
#pragma GCC diagnostic push
#ifndef __clang__  // clang has no such warning
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
Result<ArgValue> read_arg_value(ArgKind kind, const json::Json& value) {
  switch (kind) {
    case ArgKind::Text:
      if (!value.is_string()) return type_error(value, "a string");
      return ArgValue(value.get<std::string>());
    case ArgKind::Flag:
      if (!value.is_boolean()) return type_error(value, "a boolean");
      return ArgValue(value.get<bool>());
    case ArgKind::UiLang: return read_enum<UiLang>(value, kUiLangNames);
    case ArgKind::Engine: return read_enum<Engine>(value, kEngineNames);
    case ArgKind::TextSize: return read_enum<TextSize>(value, kTextSizeNames);
    case ArgKind::SoundSet: return read_enum<SoundSet>(value, kSoundSetNames);
    case ArgKind::Days: return read_days(value);
  }
  return Error("unknown argument kind");
}
#pragma GCC diagnostic pop

Result<CommandArgs> read_command_args(std::string_view command, std::span<const ArgSpec> specs,
                                      const json::Json& args) {
  // Stands in for an absent Days argument, so that leaving the key out and sending null read
  // alike.
  static const json::Json kNull = nullptr;
  CommandArgs out;
  for (const ArgSpec& spec : specs) {
    const json::Json* value = nullptr;
    // For arguments that are not an object the pointer stays null, and the key is then handled as
    // absent.
    if (args.is_object()) {
      auto it = args.find(std::string(spec.key));
      if (it != args.end()) value = &*it;
    }
    Result<ArgValue> read = Error("");
    if (value) {
      read = read_arg_value(spec.kind, *value);
    } else if (spec.kind == ArgKind::Days) {
      read = read_arg_value(spec.kind, kNull);  // the one optional argument
    } else {
      read = Error(fmt::format("command {} missing required key {}", command, spec.key));
    }
    // Completes the reason with key and command. For set_autostart with {"on": 1} the text is:
    // invalid args `on` for command `set_autostart`: invalid type: integer `1`, expected a
    // boolean. Members that no spec names are never looked at.
    if (!read)
      return Error(fmt::format("invalid args `{}` for command `{}`: {}", spec.key, command, read.error().message()));
    out.add(spec.key, std::move(*read));
  }
  return out;
}

}  // namespace ravlen::main
