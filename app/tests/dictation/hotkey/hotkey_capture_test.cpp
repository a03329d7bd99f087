// Key capture sequences, verdicts and the "hotkey-captured" payload.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "dictation/hotkey/capture.h"

namespace ravlen::hotkey {
namespace {

struct Press {
  bool down;
  Key key;
};

struct CaptureCase {
  std::string name;
  std::vector<Press> presses;
  // The step at which a result comes (none: no result at all) and the result.
  std::optional<size_t> result_at;
  // Ignored when result_at has no value.
  CaptureResult result;
};

class CaptureTable : public ::testing::TestWithParam<CaptureCase> {};

// Steps before result_at must yield nothing, so a result that comes too early fails just as a
// missing one does.
TEST_P(CaptureTable, YieldsOneResultAtTheRightKey) {
  const CaptureCase& c = GetParam();
  KeyCapture capture;
  for (size_t i = 0; i < c.presses.size(); ++i) {
    const Press& p = c.presses[i];
    auto r = p.down ? capture.on_key_down(p.key) : capture.on_key_up(p.key);
    if (c.result_at && i == *c.result_at) {
      ASSERT_TRUE(r) << "step " << i;
      EXPECT_EQ(*r, c.result) << "step " << i;
      return;  // the handler ends the capture here
    }
    EXPECT_FALSE(r) << "step " << i << " " << key_name(p.key);
  }
  EXPECT_FALSE(c.result_at) << "no result came";
}

CaptureResult bound(Key key, uint8_t mods = 0) { return CaptureResult{Hotkey{key, mods}}; }

// Pressing an ordinary key ends the capture at once, with the held modifiers as flags. Modifiers
// alone give a result only when the last held one is released, and then the one pressed last wins,
// except that AltGr beats a later Ctrl. In AltGrWithItsLeftCtrl step 2 releases Ctrl while AltGr
// is still down and yields nothing; step 3 yields AltGr. Some Windows keyboard layouts send a left
// Ctrl along with AltGr, so that pair has to count as AltGr. Auto-repeated presses count once, so
// a single release ends them. A modifier release whose press was not seen gives nothing.
const std::vector<CaptureCase> kCaptureCases = {
    {"PlainKey", {{true, Key::F9}}, 0, bound(Key::F9)},
    {"CtrlQAtThePressOfQ", {{true, Key::ControlLeft}, {true, Key::KeyQ}}, 1, bound(Key::KeyQ, kCtrl)},
    {"BothCtrlKeysGiveOneFlag",
     {{true, Key::ControlLeft}, {true, Key::ControlRight}, {true, Key::ShiftRight}, {true, Key::KeyQ}},
     3,
     bound(Key::KeyQ, kCtrl | kShift)},
    {"AltGrWithItsLeftCtrl",
     {{true, Key::ControlLeft}, {true, Key::AltGr}, {false, Key::ControlLeft}, {false, Key::AltGr}},
     3,
     bound(Key::AltGr)},
    {"AltGrWinsWhateverTheOrder",
     {{true, Key::AltGr}, {true, Key::ControlLeft}, {false, Key::AltGr}, {false, Key::ControlLeft}},
     3,
     bound(Key::AltGr)},
    {"LastModifierPressedWins",
     {{true, Key::ControlLeft}, {true, Key::ShiftLeft}, {false, Key::ShiftLeft}, {false, Key::ControlLeft}},
     3,
     bound(Key::ShiftLeft)},
    {"ModifierAutoRepeat",
     {{true, Key::MetaLeft}, {true, Key::MetaLeft}, {true, Key::MetaLeft}, {false, Key::MetaLeft}},
     3,
     bound(Key::MetaLeft)},
    {"Esc", {{true, Key::ShiftLeft}, {true, Key::Escape}}, 1, CaptureResult::esc()},
    {"EarlierModifierLetGoThenKey", {{false, Key::ControlLeft}, {true, Key::KeyQ}}, 1, bound(Key::KeyQ)},
    {"ModifierDownBeforeTheCaptureGivesNoResult", {{false, Key::ShiftRight}}, std::nullopt, {}},
    {"ReleasesOfOrdinaryKeysGiveNothing", {{false, Key::KeyQ}, {false, Key::Escape}}, std::nullopt, {}},
    {"DummyKeyIgnored", {{true, kDummyKey}, {false, kDummyKey}, {true, Key::Insert}}, 2, bound(Key::Insert)},
    {"DummyKeyKeepsHeldModifiers",
     {{true, Key::Alt}, {true, kDummyKey}, {false, kDummyKey}, {false, Key::Alt}},
     3,
     bound(Key::Alt)},
    {"UnknownKey", {{true, Key::unknown(77)}}, 0, bound(Key::unknown(77))},
};

// The case names become part of the test names, so a new case needs a name of its own without
// spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(Sequences, CaptureTable, ::testing::ValuesIn(kCaptureCases),
                         [](const auto& info) { return info.param.name; });

TEST(Capture, SequenceStartsAfreshOnceAllModifiersAreUp) {
  KeyCapture c;
  c.on_key_down(Key::ControlLeft);
  c.on_key_down(Key::ShiftLeft);
  c.on_key_up(Key::ShiftLeft);
  // Shift is now held again beside Ctrl and is the last one pressed. Releasing Ctrl therefore
  // gives nothing yet, and releasing Shift closes the sequence with ShiftLeft.
  c.on_key_down(Key::ShiftLeft);  // Shift again while Ctrl is down
  EXPECT_FALSE(c.on_key_up(Key::ControlLeft));
  EXPECT_EQ(c.on_key_up(Key::ShiftLeft), bound(Key::ShiftLeft));
  EXPECT_TRUE(c.sequence.empty());
}

struct VerdictCase {
  Hotkey binding;
  Verdict verdict;
  // A key into the string table, not the text shown to the user; it has no value when the verdict
  // is Ok.
  std::optional<std::string_view> reason;
};

class VerdictTable : public ::testing::TestWithParam<VerdictCase> {};

// Two rules lead to Confirm in the table. A key that types text gets it when bound bare or with
// Shift alone, because Shift does not stop it from typing; Ctrl+A and Ctrl+C get it as shortcuts.
// One more modifier can lift the second rule: Ctrl+A asks for confirmation, Ctrl+Shift+A does not.
TEST_P(VerdictTable, Judges) {
  const VerdictCase& c = GetParam();
  VerdictResult v = c.binding.verdict();
  EXPECT_EQ(static_cast<int>(v.verdict), static_cast<int>(c.verdict)) << c.binding.to_text();
  EXPECT_EQ(v.reason, c.reason) << c.binding.to_text();
}

// Rejections hang on the exact modifiers. Ctrl+V is refused with or without Shift, but adding Alt
// or Win makes it Ok. Alt+Shift+Tab is refused while Ctrl+Alt+Tab is Ok, and F4 is refused with
// Alt or Ctrl+Alt but not with Ctrl alone. Escape is refused bare and with Ctrl, so its rule comes
// before any that looks at shortcuts.
const std::vector<VerdictCase> kVerdictCases = {
    {{Key::Space, 0}, Verdict::Confirm, "key_confirm_types"},
    {{Key::KeyA, kShift}, Verdict::Confirm, "key_confirm_types"},
    {{Key::Kp7, 0}, Verdict::Confirm, "key_confirm_types"},
    {{Key::Num1, 0}, Verdict::Confirm, "key_confirm_types"},
    {{Key::KpDelete, kShift}, Verdict::Confirm, "key_confirm_types"},
    {{Key::KeyA, kCtrl}, Verdict::Confirm, "key_confirm_shortcut"},
    {{Key::KeyC, kCtrl}, Verdict::Confirm, "key_confirm_shortcut"},
    {{Key::KeyA, kCtrl | kShift}, Verdict::Ok, std::nullopt},
    {{Key::KeyA, kCtrl | kMeta}, Verdict::Ok, std::nullopt},
    {{Key::KeyV, kCtrl}, Verdict::Reject, "key_reject_paste"},
    {{Key::KeyV, kCtrl | kShift}, Verdict::Reject, "key_reject_paste"},
    {{Key::KeyV, kCtrl | kAlt}, Verdict::Ok, std::nullopt},
    {{Key::KeyV, kCtrl | kMeta}, Verdict::Ok, std::nullopt},
    {{Key::F4, kAlt}, Verdict::Reject, "key_reject_system"},
    {{Key::Tab, kAlt | kShift}, Verdict::Reject, "key_reject_system"},
    {{Key::F1, kCtrl | kAlt}, Verdict::Reject, "key_reject_system"},
    {{Key::F4, kCtrl | kAlt}, Verdict::Reject, "key_reject_system"},
    {{Key::Delete, kCtrl | kAlt}, Verdict::Reject, "key_reject_system"},
    {{Key::KpDelete, kCtrl | kAlt | kShift}, Verdict::Reject, "key_reject_system"},
    {{Key::Backspace, kCtrl | kAlt}, Verdict::Reject, "key_reject_system"},
    {{Key::KeyL, kMeta}, Verdict::Reject, "key_reject_system"},
    {{Key::Space, kMeta | kCtrl}, Verdict::Reject, "key_reject_system"},
    {{Key::F4, kCtrl}, Verdict::Ok, std::nullopt},
    {{Key::Tab, kCtrl | kAlt}, Verdict::Ok, std::nullopt},
    {{Key::Escape, kCtrl}, Verdict::Reject, "key_reject_esc"},
    {{Key::Escape, 0}, Verdict::Reject, "key_reject_esc"},
    {{Key::NumLock, 0}, Verdict::Reject, "key_reject_toggle"},
    {{Key::CapsLock, kCtrl}, Verdict::Reject, "key_reject_toggle"},
    {{Key::ScrollLock, 0}, Verdict::Reject, "key_reject_toggle"},
    {{kDummyKey, 0}, Verdict::Reject, "key_reject_toggle"},
    {{Key::Insert, 0}, Verdict::Ok, std::nullopt},
    {{Key::AltGr, 0}, Verdict::Ok, std::nullopt},
    {{Key::unknown(77), 0}, Verdict::Ok, std::nullopt},
    {{Key::F9, 0}, Verdict::Ok, std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Bindings, VerdictTable, ::testing::ValuesIn(kVerdictCases));

TEST(Capture, TypesText) {
  for (Key k : {Key(Key::Backspace), Key(Key::Return), Key(Key::KpReturn), Key(Key::KeyQ), Key(Key::Num0),
                Key(Key::Kp9), Key(Key::KpDivide), Key(Key::IntlBackslash), Key(Key::Slash)}) {
    EXPECT_TRUE(Hotkey::types_text(k)) << key_name(k);
  }
  // unknown(65) carries the virtual-key code of KeyA and still does not count as typing. Key(...)
  // is spelled out because the braced list needs a single type, and Key::unknown() gives a Key and
  // not a Key::Name.
  for (Key k : {Key(Key::Insert), Key(Key::F1), Key(Key::Escape), Key(Key::AltGr), Key(Key::NumLock),
                Key(Key::Function), Key(Key::PrintScreen), Key::unknown(65)}) {
    EXPECT_FALSE(Hotkey::types_text(k)) << key_name(k);
  }
}

// A small string table in the two languages.
Translate table(UiLang lang) {
  // std::less<> lets find() take the string_view below without making a std::string from it. The
  // map is static because the returned function keeps a reference to it after table() has
  // returned.
  static const std::map<std::string, std::string, std::less<>> en = {
      {"key_reject_esc", "Esc cancels dictation"},
      {"key_confirm_types", "{key} will stop typing ({key})"},
      {"key_reject_paste", "{key} pastes"},
  };
  static const std::map<std::string, std::string, std::less<>> ru = {
      {"key_reject_esc", "Esc отменяет диктовку"},
      {"key_confirm_types", "{key} перестанет печатать"},
  };
  const auto& m = lang == UiLang::Ru ? ru : en;
  return [&m](std::string_view key) {
    auto it = m.find(key);
    // A key that is not in the map comes back unchanged. MissingTextGivesItsKey relies on this, as
    // key_confirm_shortcut is in neither map.
    return it == m.end() ? std::string(key) : it->second;
  };
}

struct PayloadCase {
  std::string name;
  CaptureResult result;
  UiLang lang;
  std::string json;
};

class PayloadTable : public ::testing::TestWithParam<PayloadCase> {};

TEST_P(PayloadTable, SerialisesInFieldOrder) {
  const PayloadCase& c = GetParam();
  // The text is compared whole, so the order of the fields counts, and so does null as against a
  // field left out.
  EXPECT_EQ(json::dump(capture_payload(c.result, c.lang, table(c.lang)).to_json()), c.json);
}

// An Esc result has no binding, so text and label are null, while an ok verdict has a null reason.
// {key} is replaced by the label and not by the stored text: Shift+Space in Russian puts
// "Shift+Пробел" into the reason. The placeholder may stand more than once, and the English Space
// case checks that both places are filled.
const std::vector<PayloadCase> kPayloadCases = {
    {"F9", bound(Key::F9), UiLang::En, R"j({"text":"F9","label":"F9","verdict":"ok","reason":null})j"},
    {"AltGr", bound(Key::AltGr), UiLang::En, R"j({"text":"AltGr","label":"Right Alt","verdict":"ok","reason":null})j"},
    {"AltGrRussian", bound(Key::AltGr), UiLang::Ru,
     R"j({"text":"AltGr","label":"правый Alt","verdict":"ok","reason":null})j"},
    {"EscEnglish", CaptureResult::esc(), UiLang::En,
     R"j({"text":null,"label":null,"verdict":"reject","reason":"Esc cancels dictation"})j"},
    {"EscRussian", CaptureResult::esc(), UiLang::Ru,
     R"j({"text":null,"label":null,"verdict":"reject","reason":"Esc отменяет диктовку"})j"},
    {"ConfirmFillsEveryKeyPlaceholder", bound(Key::Space), UiLang::En,
     R"j({"text":"Space","label":"Space","verdict":"confirm","reason":"Space will stop typing (Space)"})j"},
    {"ConfirmRussian", bound(Key::Space, kShift), UiLang::Ru,
     R"j({"text":"Shift+Space","label":"Shift+Пробел","verdict":"confirm","reason":"Shift+Пробел перестанет печатать"})j"},
    {"Reject", bound(Key::KeyV, kCtrl), UiLang::En,
     R"j({"text":"Ctrl+KeyV","label":"Ctrl+V","verdict":"reject","reason":"Ctrl+V pastes"})j"},
    {"MissingTextGivesItsKey", bound(Key::KeyA, kCtrl), UiLang::En,
     R"j({"text":"Ctrl+KeyA","label":"Ctrl+A","verdict":"confirm","reason":"key_confirm_shortcut"})j"},
};

INSTANTIATE_TEST_SUITE_P(Results, PayloadTable, ::testing::ValuesIn(kPayloadCases),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace ravlen::hotkey
