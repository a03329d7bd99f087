// The string table file itself: its form, its keys and the typography of its texts.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <set>

#include "ravlen/files.h"
#include "ravlen/json.h"
#include "ravlen/utf8.h"
#include "shell/ui_strings.h"

namespace ravlen {
namespace {

using json::Json;

// ADD_FAILURE is used because ASSERT macros cannot stand in a function that returns a value. After
// a failure the result is empty, and the callers have to cope with that.
std::string table_file() {
  auto text = files::read_file(std::string(RAVLEN_SOURCE_DIR) + "/ui/i18n.json", 1 << 24);
  if (!text) ADD_FAILURE() << text.error().text();
  return text ? *text : std::string();
}

Json table_json() {
  auto doc = json::parse_strict(table_file());
  if (!doc) ADD_FAILURE() << doc.error().text();
  // An empty object lets the calling test run on, with the parse error already reported.
  return doc ? *doc : Json::object();
}

std::vector<std::string> keys_of(const Json& lang) {
  std::vector<std::string> out;
  for (const auto& [k, v] : lang.items()) out.push_back(k);
  return out;
}

// Collects the names between braces: "{free} of {need}" gives free and need. As a set it forgets
// order and repeats, so a translation may arrange its placeholders differently.
std::set<std::string> placeholders(const std::string& text) {
  static const RE2 re(R"(\{([^}]*)\})");
  std::set<std::string> out;
  // FindAndConsume moves this view past each match, which is what ends the loop; the text itself
  // is not changed.
  re2::StringPiece rest(text);
  std::string name;
  while (RE2::FindAndConsume(&rest, re, &name)) out.insert(name);
  return out;
}

TEST(I18nTable, FileFormAndLayout) {
  std::string file = table_file();
  // Stops here on an empty file, because back() and size() - 2 below need at least some bytes.
  ASSERT_FALSE(file.empty());
  EXPECT_TRUE(utf8::valid(file));
  // No byte order mark at the start.
  EXPECT_NE(file.substr(0, 3), "\xEF\xBB\xBF");
  EXPECT_EQ(file.find('\r'), std::string::npos);
  EXPECT_EQ(file.back(), '\n');
  // Together with the line above: one line feed at the end, not two.
  EXPECT_NE(file.substr(file.size() - 2), "\n\n");
  // Parsed so that it can be written out again and compared byte for byte, which also catches
  // other indentation or needless escapes.
  Json doc = table_json();
  // Two blanks of indentation, non-ASCII as itself, one line feed at the end.
  EXPECT_EQ(json::dump_pretty(doc) + "\n", file);
  EXPECT_EQ(keys_of(doc), (std::vector<std::string>{"en", "ru"}));
  // The program carries the same bytes.
  EXPECT_EQ(strings::embedded_document(), file);
}

TEST(I18nTable, BothLanguagesHoldTheSameKeysInTheSameOrder) {
  Json doc = table_json();
  auto en = keys_of(doc["en"]), ru = keys_of(doc["ru"]);
  // Vectors compare position by position, so a key that sits elsewhere in one language fails as
  // well as an absent one.
  EXPECT_EQ(en, ru);
  // A fixed count: whoever adds or removes a text changes this number too.
  EXPECT_EQ(en.size(), 163u);
  // One small letter and up to 25 more characters, so a key has 1 to 26.
  static const RE2 key_form("[a-z][a-z0-9_]{0,25}");
  for (const std::string& k : en) EXPECT_TRUE(RE2::FullMatch(k, key_form)) << k;
}

TEST(I18nTable, TextsFollowTheTypographyRules) {
  Json doc = table_json();
  // The placeholder names a text may use. A misspelt one, say {eror}, would stay unfilled in front
  // of the user, so it is refused here.
  static const std::set<std::string> kNames = {"key", "error", "need", "free", "code", "secs",
                                               "n",   "id",    "email", "version", "pct"};
  // Names that stay in Latin letters: where the English text has one, the Russian text must have
  // it too.
  const std::vector<std::string> kLatin = {"Amber Pelican", "Google", "Esc", "Ctrl+V", "X11"};
  for (const auto& [key, en_value] : doc["en"].items()) {
    SCOPED_TRACE(key);
    std::string en = en_value.get<std::string>(), ru = doc["ru"][key].get<std::string>();
    for (const std::string& text : {en, ru}) {
      // Ends the test on an empty text, since front() and back() below need a character.
      ASSERT_FALSE(text.empty());
      // The cast keeps the first byte of a Cyrillic letter, such as 0xD0, from becoming a negative
      // number.
      EXPECT_FALSE(utf8::is_white_space(static_cast<unsigned char>(text.front())));
      EXPECT_NE(text.back(), ' ');
      EXPECT_EQ(text.find("  "), std::string::npos);
      EXPECT_EQ(text.find_first_of("\n\t\r"), std::string::npos);
      EXPECT_EQ(text.find("..."), std::string::npos) << "an ellipsis is one character";
      for (const std::string& name : placeholders(text)) EXPECT_TRUE(kNames.count(name)) << name;
    }
    // Both languages must use the same placeholders, in whatever order.
    EXPECT_EQ(placeholders(en), placeholders(ru));
    // A Russian text ends with a full stop exactly when its English text does.
    EXPECT_EQ(en.back() == '.', ru.back() == '.');
    // Quotes: ASCII ones only around a setting's name in English (one text), «» in Russian.
    EXPECT_EQ(ru.find('"'), std::string::npos);
    // The one English text that may quote a setting's name.
    if (key != "mic_denied") {
      EXPECT_EQ(en.find('"'), std::string::npos);
    }
    EXPECT_EQ(en.find("\u2019"), std::string::npos) << "English uses the ASCII apostrophe";
    // A dash in Russian is the em dash with a blank on each side.
    for (size_t at = ru.find("\u2014"); at != std::string::npos; at = ru.find("\u2014", at + 1)) {
      // The em dash takes three bytes in UTF-8, so the character after it is at + 3. The bounds
      // are tested first, so a dash at the very start or end fails without reading outside the
      // text.
      EXPECT_TRUE(at > 0 && ru[at - 1] == ' ' && at + 3 < ru.size() && ru[at + 3] == ' ');
    }
    // A hyphen between blanks would be a dash typed the wrong way.
    EXPECT_EQ(ru.find(" - "), std::string::npos);
    // The unit is translated: " MB" needs the Cyrillic " МБ", and the Latin form may not appear in
    // Russian.
    if (en.find(" MB") != std::string::npos) {
      EXPECT_NE(ru.find(" МБ"), std::string::npos);
    }
    EXPECT_EQ(ru.find("MB"), std::string::npos);
    for (const std::string& name : kLatin) {
      if (en.find(name) != std::string::npos) {
        EXPECT_NE(ru.find(name), std::string::npos) << name;
      }
    }
    // Words that have the letter ё keep it.
    for (const char* word : {"еще", "отчет", "поврежден"}) EXPECT_EQ(ru.find(word), std::string::npos) << word;
  }
}

TEST(I18nTable, HoldsEveryKeyThatTheProgramLooksUpOrBuilds) {
  Json doc = table_json();
  // Keys written out whole. The check goes one way: the table may hold more keys than these.
  const std::vector<std::string> host = {
      "title_main", "tray_ready", "tray_open", "tray_problem", "tray_report", "tray_quit", "tray_update",
      "tray_no_model", "model_loading", "tray_hotkey_failed", "tray_elevated", "tray_recording", "tray_handsfree",
      "esc_again", "limit_soon", "tray_transcribing", "model_err_offline", "model_err_cancelled",
      "model_err_http", "model_err_corrupt", "model_err_space", "model_err_other", "model_damaged",
      "model_load_failed", "handsfree_silence", "mic_denied", "mic_open_failed", "mic_no_signal_win",
      "mic_stopped", "mic_stopped_nothing", "password_field", "paste_elevated", "cloud_offline_no_model",
      "cloud_failed", "cloud_in_use", "hotkey_conflict", "hotkey_elevated", "hotkey_failed_win",
      "hotkey_reason_hook_refused", "hotkey_reason_no_record", "hotkey_reason_no_display", "hotkey_reason_grab_taken",
      "key_reject_esc",
      "key_reject_toggle", "key_reject_system", "key_reject_paste", "key_confirm_types", "key_confirm_shortcut",
      "net_error", "problem_bad_email", "problem_short", "history_not_saved", "disk_full",
      "history_lost_entry"};
  // Keys put together from a prefix and a state or choice, such as "history_" and "ok". A search
  // for the whole key would not find their use, so removing one from the table is caught here.
  std::vector<std::string> built;
  for (const char* s : {"ok", "failed", "interrupted", "recording", "cancelled"}) built.push_back(std::string("history_") + s);
  for (const char* s : {"queued", "failed", "sent", "sending"}) built.push_back(std::string("diag_") + s);
  for (const char* s : {"cancel", "expired", "conflict", "unverified", "unavailable", "rate", "failed", "timeout"})
    built.push_back(std::string("google_err_") + s);
  // A new sound needs its suffix here and a text in both languages.
  for (const char* s : {"off", "soft_click", "pup", "bell", "warm_beep", "pelican", "ultra_minimal"})
    built.push_back(std::string("sound_") + s);
  for (const char* s : {"small", "medium", "large", "xlarge"}) built.push_back(std::string("text_") + s);
  built.insert(built.end(), host.begin(), host.end());
  for (const std::string& k : built) {
      EXPECT_TRUE(doc["en"].contains(k)) << k;
    EXPECT_TRUE(doc["ru"].contains(k)) << k;
  }
  // The product name stays in Latin letters in Russian.
  EXPECT_EQ(doc["ru"]["title_main"], "Amber Pelican");
  EXPECT_EQ(doc["ru"]["app_name"], "Amber Pelican");
}

}  // namespace
}  // namespace ravlen
