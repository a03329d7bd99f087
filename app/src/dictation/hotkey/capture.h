#pragma once
// Key capture: records the next key the user presses as the new dictation
// key, and the payload of the page event "hotkey-captured".
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dictation/hotkey/binding.h"
#include "dictation/hotkey/keys.h"
#include "ravlen/json.h"
#include "shell/settings.h"

namespace ravlen::hotkey {

// What a capture ends with: a binding, or Esc (binding absent).
struct CaptureResult {
  std::optional<Hotkey> binding;

  static CaptureResult esc() { return {}; }
  bool is_esc() const { return !binding; }
  bool operator==(const CaptureResult&) const = default;
};

struct KeyCapture {
  // Modifier keys that went down during the capture and are still down.
  std::vector<Key> held;
  // Modifier keys in the order they went down since `held` was last empty.
  std::vector<Key> sequence;

  // A key with the modifiers held now, or Esc.
  std::optional<CaptureResult> on_key_down(Key key);
  // A modifier key pressed and let go alone (the last one of a group, AltGr
  // over the left Ctrl that comes with it).
  std::optional<CaptureResult> on_key_up(Key key);
};

// The payload of "hotkey-captured".
struct CapturedHotkey {
  std::optional<std::string> text;
  std::optional<std::string> label;
  std::string verdict;  // "ok", "confirm" or "reject"
  std::optional<std::string> reason;

  // {"text", "label", "verdict", "reason"}, every key present.
  json::Json to_json() const;
  bool operator==(const CapturedHotkey&) const = default;
};

// The text of a UI string-table key in the language the caller has chosen.
using Translate = std::function<std::string(std::string_view key)>;

std::string_view verdict_name(Verdict verdict);
// The text of a verdict's reason with every "{key}" replaced by the label.
std::string reason_text(std::string_view reason_key, std::string_view label, const Translate& t);
// Builds the "hotkey-captured" payload of a capture result; the label in lang,
// the texts through t (which translates into the same language).
CapturedHotkey capture_payload(const CaptureResult& result, UiLang lang, const Translate& t);

}  // namespace ravlen::hotkey
