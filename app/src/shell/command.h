#pragma once
// What a page command handler receives and gives back.
//
// A handler gets the shared state and its arguments, already read and
// checked against its row of the command table (dispatch.h), and returns the
// value the page's call resolves with, or the value it is rejected with.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "dictation/sound_set.h"
#include "ravlen/fatal.h"
#include "ravlen/json.h"
#include "shell/settings.h"

namespace ravlen {
class Shared;
}

namespace ravlen::main {

// The outcome of one command: resolve with `value`, or reject with it.
struct Reply {
  bool ok = true;
  json::Json value;  // null unless set

  static Reply resolve(json::Json value = nullptr) { return {true, std::move(value)}; }
  // Rejection values are texts, except the sign-in error object.
  static Reply reject(json::Json value) { return {false, std::move(value)}; }
  static Reply reject_text(std::string text) { return {false, json::Json(std::move(text))}; }
};

// The kinds a command argument can have.
enum class ArgKind : uint8_t { Text, Flag, UiLang, Engine, TextSize, SoundSet, Days };

// One argument as the handler sees it. Days: a whole number or none (null or absent).
using ArgValue = std::variant<std::string, bool, UiLang, Engine, TextSize, SoundSet, std::optional<uint32_t>>;

// The arguments of one call, by key, in the table's order.
class CommandArgs {
 public:
  void add(std::string_view key, ArgValue value) { values_.emplace_back(key, std::move(value)); }

  // Each is fatal when the row has no such key of that kind (a table fault).
  const std::string& text(std::string_view key) const { return get<std::string>(key); }
  bool flag(std::string_view key) const { return get<bool>(key); }
  UiLang ui_lang(std::string_view key) const { return get<UiLang>(key); }
  Engine engine(std::string_view key) const { return get<Engine>(key); }
  TextSize text_size(std::string_view key) const { return get<TextSize>(key); }
  SoundSet sound_set(std::string_view key) const { return get<SoundSet>(key); }
  std::optional<uint32_t> days(std::string_view key) const { return get<std::optional<uint32_t>>(key); }

  size_t size() const { return values_.size(); }

 private:
  template <typename T>
  const T& get(std::string_view key) const;

  std::vector<std::pair<std::string_view, ArgValue>> values_;
};

template <typename T>
const T& CommandArgs::get(std::string_view key) const {
  for (const auto& [k, v] : values_)
    if (k == key)
      if (const T* p = std::get_if<T>(&v)) return *p;
  fatal(fmt::format("command argument {} is not in the table", key));
}

// Every handler has this form. Main-thread handlers must return quickly:
// anything long starts a worker of its own and resolves at once.
using Handler = Reply (*)(const std::shared_ptr<Shared>& shared, const CommandArgs& args);

// A command that waits on the network has two steps. The handler runs on
// the main thread when the call arrives and returns at once: it fixes what
// must be taken in arrival order (a sign-in attempt's number) and gives back
// the blocking rest, which runs on the command pool and makes the reply.
using PoolWork = std::function<Reply()>;
using PoolHandler = PoolWork (*)(const std::shared_ptr<Shared>& shared, const CommandArgs& args);

// The rejection of a command whose handler is not built yet.
Reply not_available(std::string_view command);

}  // namespace ravlen::main
