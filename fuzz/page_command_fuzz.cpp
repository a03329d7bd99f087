// A call from the page: the command's name (up to the first newline) and its
// arguments' JSON text. Each row of the command table reads the arguments;
// a refusal is the page's "invalid args" text, and every text sent back to
// the page stays valid UTF-8 (the reply channel carries it as JSON).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "ravlen/json.h"
#include "ravlen/utf8.h"
#include "program/dispatch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ravlen;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t newline = input.find('\n');
  std::string_view name = input.substr(0, newline);
  std::string_view args_text = newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);

  (void)main::find_command(name);
  auto parsed = json::parse_strict(args_text);
  json::Json args = parsed ? std::move(*parsed) : json::Json::object();
  (void)main::describe_value(args);
  for (const main::CommandSpec& spec : main::command_table()) {
    auto read = main::read_command_args(spec.name, spec.args, args);
    if (read) continue;
    const std::string& text = read.error().message();
    FUZZ_CHECK(text.starts_with("invalid args `"));
    FUZZ_CHECK(utf8::valid(text));
  }
  return 0;
}
