#pragma once
// Reading a command's arguments from the JSON object the page sent, with the
// rejection texts the page shows:
//   invalid args `{key}` for command `{command}`: {reason}
// where the reason is "command {command} missing required key {key}",
// "invalid type: {value}, expected {what}", "unknown variant `{name}`,
// expected ..." or "invalid value: map, expected map with a single key".
#include <span>
#include <string>
#include <string_view>

#include "ravlen/error.h"
#include "ravlen/json.h"
#include "shell/command.h"

namespace ravlen::main {

struct ArgSpec {
  std::string_view key;
  ArgKind kind;
};

// Reads the arguments in order; the first that does not read rejects the
// call with its text, and the rest are not looked at. Arguments that are not
// an object count as an empty object.
Result<CommandArgs> read_command_args(std::string_view command, std::span<const ArgSpec> specs,
                                      const json::Json& args);

// One value of a kind; the error is the reason text.
Result<ArgValue> read_arg_value(ArgKind kind, const json::Json& value);

// An enumeration name: a string, or an object with one member whose value is
// null. The name's position in `names`.
Result<size_t> from_command_arg(const json::Json& value, std::span<const std::string_view> names);

// How a value is named in a type error: 'integer `5`', 'boolean `true`',
// 'string "x"', 'floating point `1.5`', "null", "sequence", "map".
std::string describe_value(const json::Json& value);

}  // namespace ravlen::main
