#pragma once
// The UI string table: every text the user reads, in English and Russian.
//
// The table is the file ui/i18n.json, compiled into the program and parsed
// once, on the first lookup. A missing key gives the key itself back; texts
// keep their {placeholders}, which the callers fill.
//
// (The file is ui_strings.h: a header strings.h here would shadow the C
// library's <strings.h>.)
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ravlen/error.h"
#include "shell/settings.h"

namespace ravlen::strings {

// Key to text, for one language.
using TextMap = std::unordered_map<std::string, std::string>;
// Language code ("en", "ru") to its map.
using Table = std::map<std::string, TextMap, std::less<>>;

// The compiled-in document (the bytes of ui/i18n.json).
std::string_view embedded_document();

// Reads a document of the table's form: one object of objects of strings.
Result<Table> parse_document(std::string_view document);

// The parsed compiled-in table, built exactly once by the first caller; a
// document that does not parse stops the process ("ui/i18n.json is valid").
const Table& parse_table();

// The whole map of Russian when lang is Russian, of English otherwise.
const TextMap& language_map(UiLang lang);

// The key's text in that language, or the key itself when it has none.
std::string t(UiLang lang, std::string_view key);

// Every "{name}" in text replaced by value.
std::string fill(std::string text, std::string_view name, std::string_view value);

// The characters before the first "-" or "_" (the whole name when neither).
std::string_view primary_subtag(std::string_view name);

// The effective language ("en" or "ru", never System) of the setting, given
// the user's preferred interface languages, most preferred first.
UiLang language_from_tags(UiLang setting, const std::vector<std::string>& tags);

// The effective language of the setting; System asks the platform for the
// preferred interface languages anew at every call.
UiLang system_language(UiLang setting);

}  // namespace ravlen::strings
