// Key names, the stored binding text, labels, virtual-key codes and the
// physical-hold test.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "fake_key_state.h"
#include "dictation/hotkey/binding.h"
#include "dictation/hotkey/keys.h"

namespace ravlen::hotkey {
namespace {

TEST(Keys, EveryNameRoundTripsAndNamesAreExact) {
  // The loop casts indices to Key::Name, so the named keys must run from 0 to kNamedCount - 1
  // without gaps. A key that has a name but is missing from the lookup or the parser fails here.
  for (size_t i = 0; i < Key::kNamedCount; ++i) {
    Key k(static_cast<Key::Name>(i));
    std::string name = key_name(k);
    EXPECT_EQ(key_by_name(name), k) << name;
    EXPECT_EQ(Hotkey::parse(name)->key, k) << name;
  }
  EXPECT_EQ(key_name(Key::AltGr), "AltGr");
  EXPECT_EQ(key_name(Key::Function), "Function");
  EXPECT_EQ(key_name(Key::unknown(232)), "Unknown(232)");
  // Names are matched by case, and a bare Unknown is no key because it lacks a code.
  EXPECT_FALSE(key_by_name("altgr"));
  EXPECT_FALSE(key_by_name("Unknown"));
}

TEST(Keys, UnknownKeysAreEqualByCode) {
  EXPECT_EQ(Key::unknown(92), Key::unknown(92));
  EXPECT_NE(Key::unknown(92), Key::unknown(93));
  // 92 is also the virtual-key code of MetaRight, yet the two keys differ: equality does not
  // translate codes.
  EXPECT_NE(Key::unknown(92), Key(Key::MetaRight));
}

struct ParseCase {
  std::string text;
  std::optional<Hotkey> parsed;
  std::string stored;  // to_text of the parsed binding
};

class ParseTable : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseTable, ParsesAndStoresBack) {
  const ParseCase& c = GetParam();
  auto parsed = Hotkey::parse(c.text);
  // ASSERT and not EXPECT, because *c.parsed below must not be read when only the parser gave a
  // value.
  ASSERT_EQ(parsed.has_value(), c.parsed.has_value()) << "'" << c.text << "'";
  if (!parsed) return;
  EXPECT_EQ(*parsed, *c.parsed) << c.text;
  EXPECT_EQ(parsed->to_text(), c.stored);
  // A text in another spelling settles after one pass: Win+KeyE is stored as Meta+KeyE, and that
  // parses to the same binding.
  EXPECT_EQ(Hotkey::parse(parsed->to_text()), parsed) << "stored form parses to the same binding";
}

// The last part is the key and the parts before it must be modifiers, so KeyQ+Ctrl fails. Aliases
// and either side collapse into one flag: Control+ControlLeft+ControlRight gives just kCtrl. When
// the last part is itself a modifier the flags are dropped, so Ctrl+Alt becomes plain Alt. White
// space is trimmed around a part but not inside the parentheses of Unknown. The number there is an
// unsigned 32-bit decimal with at most one leading plus: 4294967295 fits, and 4294967296 is
// refused instead of wrapping to 0. That plus does not split the text, as Ctrl+Unknown(+7) shows.
const std::vector<ParseCase> kParseCases = {
    {"AltGr", Hotkey{Key::AltGr, 0}, "AltGr"},
    {" Ctrl + KeyQ ", Hotkey{Key::KeyQ, kCtrl}, "Ctrl+KeyQ"},
    {"Ctrl+KeyQ", Hotkey{Key::KeyQ, kCtrl}, "Ctrl+KeyQ"},
    {"\u00a0Ctrl\u3000+\tKeyQ\n", Hotkey{Key::KeyQ, kCtrl}, "Ctrl+KeyQ"},  // Unicode white space
    {"Win+KeyE", Hotkey{Key::KeyE, kMeta}, "Meta+KeyE"},
    {"Meta+Alt+Shift+Ctrl+F5", Hotkey{Key::F5, kCtrl | kAlt | kShift | kMeta}, "Ctrl+Alt+Shift+Meta+F5"},
    {"Control+ControlLeft+ControlRight+KeyA", Hotkey{Key::KeyA, kCtrl}, "Ctrl+KeyA"},
    {"AltGr+AltLeft+AltRight+Space", Hotkey{Key::Space, kAlt}, "Alt+Space"},
    {"ShiftLeft+ShiftRight+Shift+Tab", Hotkey{Key::Tab, kShift}, "Shift+Tab"},
    {"Cmd+Super+MetaLeft+MetaRight+KeyL", Hotkey{Key::KeyL, kMeta}, "Meta+KeyL"},
    {"Ctrl+Alt", Hotkey{Key::Alt, 0}, "Alt"},
    {"Shift+ShiftRight", Hotkey{Key::ShiftRight, 0}, "ShiftRight"},
    {"Ctrl+Alt+KeyQ", Hotkey{Key::KeyQ, kCtrl | kAlt}, "Ctrl+Alt+KeyQ"},
    {"Unknown(232)", Hotkey{Key::unknown(232), 0}, "Unknown(232)"},
    {"Unknown(+232)", Hotkey{Key::unknown(232), 0}, "Unknown(232)"},
    {"Ctrl+Unknown(+7)", Hotkey{Key::unknown(7), kCtrl}, "Ctrl+Unknown(7)"},
    {"Unknown(0)", Hotkey{Key::unknown(0), 0}, "Unknown(0)"},
    {"Unknown(007)", Hotkey{Key::unknown(7), 0}, "Unknown(7)"},
    {"Unknown(4294967295)", Hotkey{Key::unknown(4294967295u), 0}, "Unknown(4294967295)"},
    {"ctrl+KeyQ", std::nullopt, ""},
    {"Ctrl+keyq", std::nullopt, ""},
    {"Ctrl+", std::nullopt, ""},
    {"+KeyQ", std::nullopt, ""},
    {"Ctrl++KeyQ", std::nullopt, ""},
    {"Option+KeyA", std::nullopt, ""},
    {"KeyQ+Ctrl", std::nullopt, ""},
    {"", std::nullopt, ""},
    {"   ", std::nullopt, ""},
    {"Unknown", std::nullopt, ""},
    {"Unknown(", std::nullopt, ""},
    {"Unknown()", std::nullopt, ""},
    {"Unknown(-1)", std::nullopt, ""},
    {"Unknown(+)", std::nullopt, ""},
    {"Unknown(++1)", std::nullopt, ""},
    {"Unknown(1x)", std::nullopt, ""},
    {"Unknown( 1)", std::nullopt, ""},
    {"Unknown(4294967296)", std::nullopt, ""},
    {"Unknown(99999999999999999999)", std::nullopt, ""},
};

INSTANTIATE_TEST_SUITE_P(Texts, ParseTable, ::testing::ValuesIn(kParseCases));

struct LabelCase {
  Hotkey binding;
  std::string en;
  std::string ru;
};

class LabelTable : public ::testing::TestWithParam<LabelCase> {};

TEST_P(LabelTable, InBothLanguages) {
  const LabelCase& c = GetParam();
  EXPECT_EQ(c.binding.label(UiLang::En), c.en);
  EXPECT_EQ(c.binding.label(UiLang::Ru), c.ru);
  EXPECT_EQ(c.binding.label(UiLang::System), c.en) << "anything but Russian is English";
}

// A modifier bound without flags names its side, and in Russian the side word agrees in gender,
// feminine for Win and masculine for the others. Labels drop the Key prefix of the stored text and
// tell the keypad from the digit row: Kp0 is "Num 0" while Num0 is just "0". An unnamed key shows
// its code.
const std::vector<LabelCase> kLabelCases = {
    {{Key::AltGr, 0}, "Right Alt", "правый Alt"},
    {{Key::Alt, 0}, "Left Alt", "левый Alt"},
    {{Key::ControlLeft, 0}, "Left Ctrl", "левый Ctrl"},
    {{Key::ShiftRight, 0}, "Right Shift", "правый Shift"},
    {{Key::MetaLeft, 0}, "Left Win", "левая Win"},
    {{Key::MetaRight, 0}, "Right Win", "правая Win"},
    {{Key::ShiftLeft, kCtrl}, "Ctrl+Shift", "Ctrl+Shift"},  // not from the parser: no side word
    {{Key::KeyQ, kCtrl | kAlt}, "Ctrl+Alt+Q", "Ctrl+Alt+Q"},
    {{Key::Space, kMeta}, "Win+Space", "Win+Пробел"},
    {{Key::Kp5, kShift}, "Shift+Num 5", "Shift+Num 5"},
    {{Key::unknown(232), 0}, "Key 232", "Клавиша 232"},
    {{Key::unknown(4294967295u), 0}, "Key 4294967295", "Клавиша 4294967295"},
    {{Key::NumLock, 0}, "NumLock", "NumLock"},
    {{Key::Num0, 0}, "0", "0"},
    {{Key::Num9, 0}, "9", "9"},
    {{Key::Kp0, 0}, "Num 0", "Num 0"},
    {{Key::F12, 0}, "F12", "F12"},
    {{Key::Escape, 0}, "Escape", "Escape"},
    {{Key::CapsLock, 0}, "CapsLock", "CapsLock"},
    {{Key::PageUp, 0}, "Page Up", "Page Up"},
    {{Key::Return, 0}, "Enter", "Enter"},
    {{Key::UpArrow, 0}, "\u2191", "\u2191"},
    {{Key::LeftArrow, kAlt}, "Alt+\u2190", "Alt+\u2190"},
    {{Key::BackQuote, 0}, "`", "`"},
    {{Key::IntlBackslash, 0}, "\\", "\\"},
    {{Key::KpReturn, 0}, "Num Enter", "Num Enter"},
    {{Key::KpMultiply, 0}, "Num *", "Num *"},
    {{Key::KpDelete, 0}, "Num Del", "Num Del"},
    {{Key::Function, 0}, "Fn", "Fn"},
    {{Key::PrintScreen, 0}, "Print Screen", "Print Screen"},
};

INSTANTIATE_TEST_SUITE_P(Bindings, LabelTable, ::testing::ValuesIn(kLabelCases));

TEST(VirtualKeys, CodesOfTheKeys) {
  struct Row {
    Key key;
    std::optional<uint32_t> vk;
  };
  // The edges of the code range are 1 and 254: unknown(0) and unknown(255) have no virtual key,
  // and neither has Function. Return and KpReturn share 13, so the way back from a code cannot
  // tell them apart.
  const std::vector<Row> rows = {
      {Key::Alt, 164},
      {Key::AltGr, 165},
      {Key::ControlLeft, 162},
      {Key::ControlRight, 163},
      {Key::ShiftLeft, 160},
      {Key::ShiftRight, 161},
      {Key::MetaLeft, 91},
      {Key::MetaRight, 92},
      {Key::Return, 13},
      {Key::KpReturn, 13},
      {Key::Pause, 19},
      {Key::Space, 32},
      {Key::PrintScreen, 44},
      {Key::Num0, 48},
      {Key::Num9, 57},
      {Key::KeyA, 65},
      {Key::KeyZ, 90},
      {Key::Kp0, 96},
      {Key::Kp9, 105},
      {Key::KpMultiply, 106},
      {Key::KpDelete, 110},
      {Key::KpDivide, 111},
      {Key::F1, 112},
      {Key::F12, 123},
      {Key::NumLock, 144},
      {Key::ScrollLock, 145},
      {Key::SemiColon, 186},
      {Key::BackQuote, 192},
      {Key::LeftBracket, 219},
      {Key::Quote, 222},
      {Key::IntlBackslash, 226},
      {Key::Function, std::nullopt},
      {Key::unknown(0), std::nullopt},
      {Key::unknown(1), 1},
      {Key::unknown(254), 254},
      {Key::unknown(255), std::nullopt},
  };
  for (const Row& r : rows) EXPECT_EQ(virtual_key(r.key), r.vk) << key_name(r.key);
}

TEST(VirtualKeys, HooksReportKeysByTheirCodes) {
  // Every named key with a code of its own comes back as itself.
  for (size_t i = 0; i < Key::kNamedCount; ++i) {
    Key k(static_cast<Key::Name>(i));
    // KpReturn shares 13 with Return, MetaRight's 92 comes back as unknown(92), and Function has
    // no code, so its empty optional must not reach the dereference below. A new named key without
    // a code has to be skipped here too.
    if (k == Key::KpReturn || k == Key::MetaRight || k == Key::Function) continue;
    EXPECT_EQ(key_from_virtual_key(*virtual_key(k)), k) << key_name(k);
  }
  EXPECT_EQ(key_from_virtual_key(13), Key(Key::Return));
  EXPECT_EQ(key_from_virtual_key(92), Key::unknown(92));
  EXPECT_EQ(key_from_virtual_key(232), kDummyKey);
  // Codes above 255 are kept whole: 0x100 + 172 stays 428 and is not cut down to its low byte,
  // 172.
  EXPECT_EQ(key_from_virtual_key(0x100 + 172), Key::unknown(0x100 + 172));
}

struct HoldCase {
  std::string name;
  Hotkey binding;
  std::vector<uint32_t> down;  // virtual-key codes held
  PhysicalHold expect;
};

class HoldTable : public ::testing::TestWithParam<HoldCase> {};

TEST_P(HoldTable, ReadsTheKeyState) {
  const HoldCase& c = GetParam();
  // A new state for each case starts with no key held, so a code missing from the list reads as
  // up.
  testing::ScopedFakeKeyState state;
  for (uint32_t vk : c.down) state.keys.set_down(vk, true);
  EXPECT_EQ(c.binding.is_physically_down(), c.expect);
}

// A flag is met by either side, 162 or 163 for Ctrl, while the key itself needs its own code, so
// 164 does not hold AltGr. A modifier that is up settles the answer as Up even if the key has no
// code. CannotTell is left for a key without a code whose modifiers are held: Function with Ctrl
// and Alt gives CannotTell for 162 and 165, but Up for 162 alone.
const std::vector<HoldCase> kHoldCases = {
    {"AltGrDown", {Key::AltGr, 0}, {165}, PhysicalHold::Down},
    {"AltGrUpWhileLeftAltDown", {Key::AltGr, 0}, {164}, PhysicalHold::Up},
    {"CtrlQWithRightCtrl", {Key::KeyQ, kCtrl}, {163, 81}, PhysicalHold::Down},
    {"CtrlQWithLeftCtrl", {Key::KeyQ, kCtrl}, {162, 81}, PhysicalHold::Down},
    {"CtrlQWithoutCtrl", {Key::KeyQ, kCtrl}, {81}, PhysicalHold::Up},
    {"CtrlQWithoutQ", {Key::KeyQ, kCtrl}, {162}, PhysicalHold::Up},
    {"CtrlShiftMetaAllHeld", {Key::KeyD, kCtrl | kShift | kMeta}, {68, 163, 160, 92}, PhysicalHold::Down},
    {"CtrlShiftMetaShiftMissing", {Key::KeyD, kCtrl | kShift | kMeta}, {68, 163, 92}, PhysicalHold::Up},
    {"FunctionWithModifiersHeld", {Key::Function, kCtrl | kAlt}, {162, 165}, PhysicalHold::CannotTell},
    {"FunctionWithOneModifierUp", {Key::Function, kCtrl | kAlt}, {162}, PhysicalHold::Up},
    {"FunctionAlone", {Key::Function, 0}, {}, PhysicalHold::CannotTell},
    {"UnknownZeroWithShift", {Key::unknown(0), kShift}, {161}, PhysicalHold::CannotTell},
    {"UnknownZeroShiftUp", {Key::unknown(0), kShift}, {}, PhysicalHold::Up},
    {"UnknownWithCode", {Key::unknown(77), 0}, {77}, PhysicalHold::Down},
};

// googletest puts the returned name into the test's name, so it must be unique in the table and
// made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Bindings, HoldTable, ::testing::ValuesIn(kHoldCases),
                         [](const auto& info) { return info.param.name; });

TEST(Binding, DefaultAndLoneModifiers) {
  EXPECT_EQ(Hotkey::default_binding().to_text(), "AltGr");
  EXPECT_TRUE(Hotkey::default_binding().is_lone_modifier());
  // Lone means that the key itself is a modifier; an empty flag set is not enough, as KeyQ,
  // Function and Escape show.
  EXPECT_TRUE((Hotkey{Key::MetaRight, 0}).is_lone_modifier());
  EXPECT_FALSE((Hotkey{Key::KeyQ, 0}).is_lone_modifier());
  EXPECT_FALSE((Hotkey{Key::Function, 0}).is_lone_modifier());
  EXPECT_FALSE((Hotkey{Key::Escape, 0}).is_lone_modifier());
}

}  // namespace
}  // namespace ravlen::hotkey
