/*
 * Looks up interface texts by language and key, fills their placeholders and picks the language to
 * use. The embedded document is parsed once into a static table, which every lookup then reads
 * through language_map(). The language choice is separate from the table: an explicit setting
 * wins, otherwise the user's preferred language tags decide.
 */
#include "shell/ui_strings.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <mutex>

#include "ravlen/fatal.h"
#include "ravlen/json.h"
#include "ravlen/platform/sysinfo.h"

namespace ravlen::strings {

Result<Table> parse_document(std::string_view document) {
  auto parsed = json::parse_strict(document);
  if (!parsed) return parsed.error();
  const json::Json& doc = *parsed;
  if (!doc.is_object()) return Error("the table is not an object");
  Table table;
  for (const auto& [lang, texts] : doc.items()) {
    if (!texts.is_object()) return errorf("language `{}` is not an object", lang);
    TextMap map;
    for (const auto& [key, text] : texts.items()) {
      // One value of the wrong type rejects the whole document; no partly filled table is
      // returned.
      if (!text.is_string()) return errorf("text `{}` of `{}` is not a string", key, lang);
      map.emplace(key, text.get<std::string>());
    }
    table.emplace(lang, std::move(map));
  }
  return table;
}

const Table& parse_table() {
  static std::once_flag once;
  static Table table;
  // Callers that arrive during the first parse wait for it to end. The table does not change
  // afterwards, so references into it can be read without a lock.
  std::call_once(once, [] {
    auto parsed = parse_document(embedded_document());
    if (!parsed) fatal(fmt::format("ui/i18n.json is valid: {}", parsed.error().text()));
    table = std::move(*parsed);
  });
  return table;
}

const TextMap& language_map(UiLang lang) {
  const Table& table = parse_table();
  auto it = table.find(lang == UiLang::Ru ? "ru" : "en");
  if (it == table.end()) fatal("no entry found for key");
  return it->second;
}

std::string t(UiLang lang, std::string_view key) {
  const TextMap& map = language_map(lang);
  // The map is keyed by std::string and has no lookup by view, hence the temporary copy of the
  // key.
  auto it = map.find(std::string(key));
  return it == map.end() ? std::string(key) : it->second;
}

std::string fill(std::string text, std::string_view name, std::string_view value) {
  // Doubled braces are literal ones in the format, so the name "n" gives "{n}".
  const std::string placeholder = fmt::format("{{{}}}", name);
  std::string out;
  size_t from = 0;
  // The search runs over the original text and the result is built apart, so an inserted value is
  // not searched again: filling "a" with "{b}" in "{a} of {b}" gives "{b} of {b}".
  for (size_t at; (at = text.find(placeholder, from)) != std::string::npos; from = at + placeholder.size()) {
    out.append(text, from, at - from);
    out.append(value);
  }
  out.append(text, from, std::string::npos);
  return out;
}

std::string_view primary_subtag(std::string_view name) {
  // Without a separator, find_first_of gives npos and substr takes the whole name.
  return name.substr(0, name.find_first_of("-_"));
}

// The first tag that decides wins, and others are skipped: "de", "uk-UA", "en" gives Russian,
// because "de" matches nothing and "uk" is in the list. An empty list, or one with no match, gives
// English.
UiLang language_from_tags(UiLang setting, const std::vector<std::string>& tags) {
  if (setting != UiLang::System) return setting;
  static constexpr std::array<std::string_view, 10> kRussian = {"ru", "uk", "be", "kk", "ky",
                                                               "uz", "tg", "hy", "az", "ka"};
  for (const std::string& tag : tags) {
    std::string sub(primary_subtag(tag));
    // The unsigned char parameter matters: std::tolower is undefined for negative values, which a
    // plain char outside ASCII may have.
    std::transform(sub.begin(), sub.end(), sub.begin(), [](unsigned char c) { return std::tolower(c); });
    if (sub == "en") return UiLang::En;
    if (std::find(kRussian.begin(), kRussian.end(), sub) != kRussian.end()) return UiLang::Ru;
  }
  return UiLang::En;
}

UiLang system_language(UiLang setting) {
  if (setting != UiLang::System) return setting;
  return language_from_tags(setting, platform::sysinfo().preferred_ui_languages());
}

}  // namespace ravlen::strings
