/*
 * Converts a dictation binding between its stored text, its display label and the live state of
 * the keyboard. Parsing cuts the text at the plus signs, takes the last token as the main key and
 * folds the tokens before it into a flag byte; writing and labelling walk the flag table and then
 * append the key. The hold test goes from the key and its flags to virtual-key codes and asks the
 * platform about each. Nothing here keeps state between calls.
 */
#include "dictation/hotkey/binding.h"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <vector>

#include "ravlen/platform/key_state.h"
#include "ravlen/utf8.h"

namespace ravlen::hotkey {
namespace {

struct FlagWords {
  uint8_t flag;
  std::string_view stored;
  std::string_view label;
};

// Row order is the word order of stored texts and labels. is_physically_down also pairs each row
// with a row of kTwins by index, so the two tables must be reordered together.
constexpr std::array<FlagWords, 4> kFlags = {{
    {kCtrl, "Ctrl", "Ctrl"},
    {kAlt, "Alt", "Alt"},
    {kShift, "Shift", "Shift"},
    {kMeta, "Meta", "Win"},
}};

constexpr std::string_view kUnknownOpen = "Unknown(";

// Splits at every "+", keeping empty tokens, except the one "+" that may
// open the number of "Unknown(+232)".
std::vector<std::string_view> split_tokens(std::string_view text) {
  std::vector<std::string_view> tokens;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '+') continue;
    std::string_view before = text.substr(start, i - start);
    // In "Ctrl+Unknown(+232)" the first plus cuts off "Ctrl"; at the second, the text since the
    // last cut is "Unknown(", so start stays put and the last token is "Unknown(+232)". Trimming
    // allows white space before the word, while the ends_with test refuses it after the bracket.
    if (utf8::trim(before) == kUnknownOpen && before.ends_with('(')) continue;
    tokens.push_back(before);
    start = i + 1;
  }
  // The tail is added even when empty, so there is at least one token and parse may call back().
  // "Ctrl+" gives "Ctrl" and "", and the empty key name then fails.
  tokens.push_back(text.substr(start));
  return tokens;
}

// The code of "Unknown(<code>)": decimal, optionally led by one "+", at most
// 4294967295.
std::optional<uint32_t> parse_unknown_code(std::string_view digits) {
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  uint32_t code = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), code);
  // from_chars reports a value that does not fit as an error, so 4294967296 is refused instead of
  // wrapping to 0.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return code;
}

std::optional<Key> parse_key_token(std::string_view token) {
  if (token.starts_with(kUnknownOpen) && token.ends_with(')') && token.size() > kUnknownOpen.size()) {
    std::string_view inner = token.substr(kUnknownOpen.size(), token.size() - kUnknownOpen.size() - 1);
    auto code = parse_unknown_code(inner);
    // A malformed code ends the parse here and is not tried as a key name; "Unknown()" fails this
    // way, with empty digits.
    if (!code) return std::nullopt;
    return Key::unknown(*code);
  }
  return key_by_name(token);
}

bool is_left_twin(Key key) {
  switch (key.name()) {
    case Key::ControlLeft:
    // Alt stands for the left key of its pair, whose right key is AltGr.
    case Key::Alt:
    case Key::ShiftLeft:
    case Key::MetaLeft:
      return true;
    default:
      return false;
  }
}

std::string_view modifier_base_word(Key key) {
  switch (modifier_flag(key)) {
    case kCtrl:
      return "Ctrl";
    case kAlt:
      return "Alt";
    case kShift:
      return "Shift";
    // Meta shares this branch with keys that have no flag, so callers must check is_modifier
    // first.
    default:
      return "Win";
  }
}

// The label of a key that has one of its own; empty for the rest.
std::string_view own_label(Key key, bool ru) {
  switch (key.name()) {
    case Key::Backspace:
      return "Backspace";
    case Key::Delete:
      return "Delete";
    case Key::Insert:
      return "Insert";
    case Key::Home:
      return "Home";
    case Key::End:
      return "End";
    case Key::PageUp:
      return "Page Up";
    case Key::PageDown:
      return "Page Down";
    case Key::Return:
      return "Enter";
    case Key::Space:
      return ru ? "Пробел" : "Space";
    case Key::Tab:
      return "Tab";
    case Key::UpArrow:
      return "\u2191";
    case Key::DownArrow:
      return "\u2193";
    case Key::LeftArrow:
      return "\u2190";
    case Key::RightArrow:
      return "\u2192";
    case Key::PrintScreen:
      return "Print Screen";
    case Key::Pause:
      return "Pause";
    case Key::BackQuote:
      return "`";
    case Key::Minus:
      return "-";
    case Key::Equal:
      return "=";
    case Key::LeftBracket:
      return "[";
    case Key::RightBracket:
      return "]";
    case Key::SemiColon:
      return ";";
    case Key::Quote:
      return "'";
    case Key::BackSlash:
    case Key::IntlBackslash:
      return "\\";
    case Key::Comma:
      return ",";
    case Key::Dot:
      return ".";
    case Key::Slash:
      return "/";
    case Key::KpReturn:
      return "Num Enter";
    case Key::KpMinus:
      return "Num -";
    case Key::KpPlus:
      return "Num +";
    case Key::KpMultiply:
      return "Num *";
    case Key::KpDivide:
      return "Num /";
    case Key::KpDelete:
      return "Num Del";
    case Key::Function:
      return "Fn";
    default:
      return {};
  }
}

std::string key_label(Key key, bool bare_modifier, bool ru) {
  if (is_modifier(key)) {
    std::string_view base = modifier_base_word(key);
    // Beside other flags the side is left out; it is named just for a modifier that is the whole
    // binding, as in "Right Alt".
    if (!bare_modifier) return std::string(base);
    bool left = is_left_twin(key);
    std::string_view side;
    if (ru) {
      // The Russian side word agrees in gender with the key: feminine for "Win", masculine for
      // "Ctrl", "Alt" and "Shift".
      bool feminine = base == "Win";
      side = left ? (feminine ? "левая" : "левый") : (feminine ? "правая" : "правый");
    } else {
      side = left ? "Left" : "Right";
    }
    return fmt::format("{} {}", side, base);
  }
  if (key.is_unknown()) return fmt::format("{} {}", ru ? "Клавиша" : "Key", key.code());
  if (std::string_view own = own_label(key, ru); !own.empty()) return std::string(own);

  std::string name = key_name(key);
  std::string_view n = name;
  if (n.starts_with("Key")) return std::string(n.substr(3));
  // Num1 to Num0 must stay one unbroken run in the enum. A test for the prefix "Num" would also
  // cut "NumLock" down to "Lock".
  if (key.name() >= Key::Num1 && key.name() <= Key::Num0) return std::string(n.substr(3));
  if (n.starts_with("Kp")) return fmt::format("Num {}", n.substr(2));
  return name;
}

}  // namespace

std::string Hotkey::to_text() const {
  std::string out;
  for (const FlagWords& f : kFlags) {
    if (modifiers & f.flag) {
      out += f.stored;
      out += '+';
    }
  }
  out += key_name(key);
  return out;
}

std::optional<Hotkey> Hotkey::parse(std::string_view text) {
  std::vector<std::string_view> tokens = split_tokens(text);
  for (auto& t : tokens) t = utf8::trim(t);

  auto key = parse_key_token(tokens.back());
  if (!key) return std::nullopt;

  uint8_t flags = 0;
  for (size_t i = 0; i + 1 < tokens.size(); ++i) {
    auto bit = modifier_bit(tokens[i]);
    if (!bit) return std::nullopt;
    // Synonyms and repeats merge: "Control+Ctrl+KeyQ" gives flags 1, which to_text writes back as
    // "Ctrl+KeyQ".
    flags |= *bit;
  }
  // Keeps the rule that a modifier key carries no flags: "Ctrl+AltGr" becomes AltGr alone. The
  // loop has run by now, so an unknown word in front still fails the parse.
  if (is_modifier(*key)) flags = 0;
  return Hotkey{*key, flags};
}

std::string Hotkey::label(UiLang lang) const {
  bool ru = lang == UiLang::Ru;
  std::string out;
  for (const FlagWords& f : kFlags) {
    if (modifiers & f.flag) {
      out += f.label;
      out += '+';
    }
  }
  out += key_label(key, modifiers == 0, ru);
  return out;
}

PhysicalHold Hotkey::is_physically_down() const {
  const platform::KeyState& keys = platform::key_state();
  std::optional<uint32_t> main_vk = virtual_key(key);
  // A main key without a code does not end the test: a released modifier still proves the binding
  // Up, and CannotTell is left for when all its flags are held.
  if (main_vk && !keys.is_down(*main_vk)) return PhysicalHold::Up;

  static constexpr std::array<std::pair<Key::Name, Key::Name>, 4> kTwins = {{
      {Key::ControlLeft, Key::ControlRight},
      {Key::Alt, Key::AltGr},
      {Key::ShiftLeft, Key::ShiftRight},
      {Key::MetaLeft, Key::MetaRight},
  }};
  for (size_t i = 0; i < kFlags.size(); ++i) {
    if (!(modifiers & kFlags[i].flag)) continue;
    // Either key of a pair satisfies its flag. The dereferences need a nonzero code in the key
    // table for both keys of every pair.
    bool held = keys.is_down(*virtual_key(kTwins[i].first)) || keys.is_down(*virtual_key(kTwins[i].second));
    if (!held) return PhysicalHold::Up;
  }
  return main_vk ? PhysicalHold::Down : PhysicalHold::CannotTell;
}

}  // namespace ravlen::hotkey
