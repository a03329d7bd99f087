/*
 * Turns key events into a new binding, judges whether it may serve as the dictation key and packs
 * the outcome for the page. A capture ends on the press of an ordinary key, or on the release of
 * the last held modifier when no such key came. The two lists in KeyCapture are the state carried
 * between events: one tells which modifiers are down, the other which of them to choose.
 * capture_payload then draws label, verdict and stored text from the finished binding.
 */
#include "dictation/hotkey/capture.h"

#include <algorithm>

namespace ravlen::hotkey {
namespace {

bool contains(const std::vector<Key>& keys, Key key) { return std::find(keys.begin(), keys.end(), key) != keys.end(); }

bool is_function_key(Key key) { return key.name() >= Key::F1 && key.name() <= Key::F12; }

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // The search goes on behind the inserted text, so a replacement that itself contains the pattern
  // is not expanded again and cannot keep the loop running.
  for (size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size())) {
    text.replace(pos, from.size(), to);
  }
}

}  // namespace

std::optional<CaptureResult> KeyCapture::on_key_down(Key key) {
  if (is_modifier(key)) {
    // Key-down events repeat while a key is held; the check keeps repeats out of both lists.
    if (!contains(held, key)) {
      held.push_back(key);
      sequence.push_back(key);
    }
    return std::nullopt;
  }
  if (key == Key::Escape) return CaptureResult::esc();
  if (key == kDummyKey) return std::nullopt;
  // With ControlLeft and ShiftLeft held, pressing Q gives KeyQ with flags 1 | 4 = 5.
  return CaptureResult{Hotkey{key, modifier_flags_of(held)}};
}

std::optional<CaptureResult> KeyCapture::on_key_up(Key key) {
  // A modifier that was already down when the capture began is not in held, so its release ends
  // nothing.
  if (!is_modifier(key) || !contains(held, key)) return std::nullopt;
  std::erase(held, key);
  if (!held.empty()) return std::nullopt;
  std::vector<Key> seq = std::move(sequence);
  // A moved-from vector has no promised content, so it is emptied explicitly for the next group.
  sequence.clear();
  if (seq.empty()) return std::nullopt;
  // The choice follows the order of pressing, not of release: ShiftLeft then Alt gives Alt. AltGr
  // wins from any position, so the ControlLeft that comes with it is not chosen.
  Key chosen = contains(seq, Key::AltGr) ? Key(Key::AltGr) : seq.back();
  return CaptureResult{Hotkey{chosen, 0}};
}

bool Hotkey::types_text(Key key) {
  switch (key.name()) {
    case Key::Backspace:
    case Key::Delete:
    case Key::Return:
    case Key::Space:
    case Key::Tab:
    case Key::BackQuote:
    case Key::Minus:
    case Key::Equal:
    case Key::LeftBracket:
    case Key::RightBracket:
    case Key::SemiColon:
    case Key::Quote:
    case Key::BackSlash:
    case Key::IntlBackslash:
    case Key::Comma:
    case Key::Dot:
    case Key::Slash:
      return true;
    case Key::NumLock:  // named like the digit keys, but types nothing
    case Key::Unknown:
      return false;
    default:
      break;
  }
  std::string name = key_name(key);
  // The prefixes cover letters, digits and the keypad, so KpReturn counts as typing too. Arrows
  // and function keys match none of them.
  return name.starts_with("Key") || name.starts_with("Num") || name.starts_with("Kp");
}

VerdictResult Hotkey::verdict() const {
  const uint8_t m = modifiers;
  const bool ctrl = m & kCtrl, alt = m & kAlt, meta = m & kMeta;

  // The first matching rule decides, so rejections must stay ahead of the confirmations: plain
  // Escape or a system combination never gets as far as a question.
  if (key == Key::Escape) return {Verdict::Reject, "key_reject_esc"};
  if (key == Key::CapsLock || key == Key::ScrollLock || key == Key::NumLock || key == kDummyKey) {
    return {Verdict::Reject, "key_reject_toggle"};
  }

  bool system = false;
  if (ctrl && alt) {
    system = key == Key::Backspace || key == Key::Delete || key == Key::KpDelete || is_function_key(key);
  }
  if (alt && !ctrl) system = system || key == Key::F4 || key == Key::Tab;
  // Shift, Ctrl and Alt are not looked at here, so Shift+Meta+KeyE is rejected just like
  // Meta+KeyE.
  if (meta) {
    system = system || key == Key::Space || key == Key::Tab || key == Key::KeyE || key == Key::KeyR ||
             key == Key::KeyD || key == Key::KeyL;
  }
  if (system) return {Verdict::Reject, "key_reject_system"};

  // Shift is left out of the test, so Ctrl+Shift+KeyV is rejected as well; adding Alt or Meta
  // takes the binding out of this rule.
  if (key == Key::KeyV && ctrl && !alt && !meta) return {Verdict::Reject, "key_reject_paste"};
  // Masking out Shift treats Shift+KeyQ (4 becomes 0) like a bare KeyQ, while Ctrl+Shift+KeyQ (5
  // becomes 1) passes on.
  if ((m & ~kShift) == 0 && types_text(key)) return {Verdict::Confirm, "key_confirm_types"};
  // The comparison is exact: Ctrl+KeyC asks for confirmation, Ctrl+Shift+KeyC with flags 5 does
  // not.
  if (m == kCtrl && (key == Key::KeyA || key == Key::KeyZ || key == Key::KeyX || key == Key::KeyC)) {
    return {Verdict::Confirm, "key_confirm_shortcut"};
  }
  return {Verdict::Ok, std::nullopt};
}

std::string_view verdict_name(Verdict verdict) {
  switch (verdict) {
    case Verdict::Ok:
      return "ok";
    case Verdict::Confirm:
      return "confirm";
    case Verdict::Reject:
      return "reject";
  }
  return "ok";
}

std::string reason_text(std::string_view reason_key, std::string_view label, const Translate& t) {
  std::string text = t(reason_key);
  replace_all(text, "{key}", label);
  return text;
}

CapturedHotkey capture_payload(const CaptureResult& result, UiLang lang, const Translate& t) {
  // Esc carries no binding, so it must be answered before the dereference below.
  if (result.is_esc()) {
    return CapturedHotkey{std::nullopt, std::nullopt, "reject", t("key_reject_esc")};
  }
  const Hotkey& binding = *result.binding;
  std::string label = binding.label(lang);
  VerdictResult v = binding.verdict();
  CapturedHotkey payload;
  payload.text = binding.to_text();
  payload.verdict = std::string(verdict_name(v.verdict));
  if (v.reason) payload.reason = reason_text(*v.reason, label, t);
  // Moved last because reason_text still reads the label above.
  payload.label = std::move(label);
  return payload;
}

json::Json CapturedHotkey::to_json() const {
  auto opt = [](const std::optional<std::string>& s) { return s ? json::Json(*s) : json::Json(nullptr); };
  json::Json j = json::Json::object();
  j["text"] = opt(text);
  j["label"] = opt(label);
  j["verdict"] = verdict;
  j["reason"] = opt(reason);
  return j;
}

}  // namespace ravlen::hotkey
