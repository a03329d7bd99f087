/*
 * Checks how the interface texts are chosen, looked up and filled in. The preferred language tags
 * are reduced to one UiLang, which selects the map that t() reads, and fill() then puts values
 * into the placeholders of the text found. Lookups are lenient, giving back an unknown key as it
 * is, while parsing the document is strict. Most tests call these functions directly with their
 * inputs; the last one goes through a fake platform that supplies the tags.
 */
#include "shell/ui_strings.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace ravlen {
namespace {

TEST(Strings, LookupGivesTheTextOrTheKeyItself) {
  EXPECT_EQ(strings::t(UiLang::En, "title_main"), "Amber Pelican");
  EXPECT_EQ(strings::t(UiLang::Ru, "title_main"), "Amber Pelican");
  EXPECT_EQ(strings::t(UiLang::En, "tray_ready"), "Ready: hold {key} and speak");
  EXPECT_EQ(strings::t(UiLang::Ru, "tray_ready"), "Готов: зажмите {key} и говорите");
  EXPECT_EQ(strings::t(UiLang::En, "no_such_key_here"), "no_such_key_here");
  EXPECT_EQ(strings::t(UiLang::Ru, "hotkey_reason_unheard_of"), "hotkey_reason_unheard_of");
  // System never reaches a lookup, but if it does it reads as English.
  EXPECT_EQ(strings::t(UiLang::System, "tray_quit"), "Quit Amber Pelican");
}

TEST(Strings, LanguageMapHoldsEveryKeyOfTheLanguage) {
  const auto& en = strings::language_map(UiLang::En);
  const auto& ru = strings::language_map(UiLang::Ru);
  EXPECT_EQ(en.size(), ru.size());
  EXPECT_EQ(ru.at("model_loading"), "Загружаю модель…");
  // Compares addresses, not contents: callers get a reference to one shared map rather than a
  // copy.
  EXPECT_EQ(&strings::language_map(UiLang::Ru), &ru);  // parsed once, shared
}

TEST(Strings, FillReplacesEveryOccurrence) {
  EXPECT_EQ(strings::fill("{key} and {key}", "key", "AltGr"), "AltGr and AltGr");
  // A placeholder of another name stays in the text, so several values can be filled in by one
  // call after another.
  EXPECT_EQ(strings::fill("{need} MB", "key", "x"), "{need} MB");
  EXPECT_EQ(strings::fill("", "key", "x"), "");
}

TEST(Strings, ParseDocumentRefusesOtherShapes) {
  EXPECT_TRUE(strings::parse_document(R"({"en":{"a":"b"},"ru":{"a":"c"}})").ok());
  // A language may be empty or absent, and white space may follow the document.
  EXPECT_TRUE(strings::parse_document("{\"en\":{}}\n \t\r\n").ok());
  // In order: a root that is no object, a language that is no object, a text that is no string, a
  // repeated key, text after the end, and a document cut short.
  for (const char* bad : {R"([])", R"({"en":[]})", R"({"en":{"a":1}})", R"({"en":{"a":"b","a":"c"}})",
                          R"({"en":{}} x)", "{"})
    EXPECT_FALSE(strings::parse_document(bad).ok()) << bad;
}

TEST(Strings, EffectiveLanguageFromPreferredLanguages) {
  struct Case {
    std::vector<std::string> tags;
    UiLang want;
  };
  // The first tag with a known language decides: in {"de-DE", "kk-KZ"} German is passed over and
  // Kazakh gives Russian. Case and "_" for "-" make no difference. Whole subtags count, so "eng"
  // is not "en", and "-ru" has an empty first subtag. With no match the result is English.
  const Case cases[] = {
      {{"uk-UA", "en-US"}, UiLang::Ru},
      {{"en-GB", "ru-RU"}, UiLang::En},
      {{"de-DE", "kk-KZ"}, UiLang::Ru},
      {{"de-DE"}, UiLang::En},
      {{"zh-Hans-CN", "be"}, UiLang::Ru},
      {{"RU-RU"}, UiLang::Ru},
      {{"ru_RU"}, UiLang::Ru},
      {{"eng", "fil", "", "-ru"}, UiLang::En},
      {{"hy", "en"}, UiLang::Ru},
      {{}, UiLang::En},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(strings::language_from_tags(UiLang::System, c.tags), c.want) << ::testing::PrintToString(c.tags);
  }
  EXPECT_EQ(strings::language_from_tags(UiLang::Ru, {"en-US"}), UiLang::Ru);
  EXPECT_EQ(strings::language_from_tags(UiLang::En, {"ru-RU"}), UiLang::En);
  EXPECT_EQ(strings::primary_subtag("zh_Hant-TW"), "zh");
  EXPECT_EQ(strings::primary_subtag("de"), "de");
}

TEST(Strings, SystemLanguageAsksThePlatformAtEveryCall) {
  testing::FakePlatform platform;
  platform.sysinfo.languages = {"ru-RU"};
  EXPECT_EQ(strings::system_language(UiLang::System), UiLang::Ru);
  // The same platform object gets new tags between calls, so an answer remembered from the first
  // call would fail here.
  platform.sysinfo.languages = {"en-US", "ru-RU"};
  EXPECT_EQ(strings::system_language(UiLang::System), UiLang::En);
  platform.sysinfo.languages = {};
  EXPECT_EQ(strings::system_language(UiLang::System), UiLang::En);
  EXPECT_EQ(strings::system_language(UiLang::Ru), UiLang::Ru);
}

}  // namespace
}  // namespace ravlen
