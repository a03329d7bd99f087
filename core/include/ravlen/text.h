#pragma once
// Post-processing of recognised text: brand and product names put into their
// canonical spelling (the built-in dictionary), a few mis-recognised Russian
// words corrected, and the spacing tidied. Pure functions over process-wide
// data compiled once on first use; nothing here fails or logs.
#include <re2/re2.h>
#include <re2/set.h>

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ravlen::text {

// A caller's replacement: whole-word occurrences of `from` become `to`.
struct Rule {
  std::string from;
  std::string to;
};

// One dictionary row: the canonical spelling and the lower-case spellings
// that recognition produces for it.
struct BrandEntry {
  std::string canonical;
  std::vector<std::string> variants;
};

// A corrected word: `variant` becomes `canonical`.
struct WordFix {
  std::string variant;
  std::string canonical;
};

// The built-in tables, as fresh lists (table order is meaningful: it breaks
// ties between equally long variants).
std::vector<BrandEntry> builtin_brands();
std::vector<WordFix> builtin_word_fixes();

// Trims, applies the rules (longest `from` first), then the dictionary when
// `dictionary` is set, and tidies the spacing. May return an empty text.
std::string postprocess(std::string_view text, std::span<const Rule> rules, bool dictionary);

// The compiled dictionary: one pattern per variant, longest variants first,
// the word fixes last, and one set of the same patterns that tells which of
// them occur in a text.
struct BrandSet {
  struct Entry {
    std::string canonical;
    std::unique_ptr<RE2> pattern;
  };
  std::vector<Entry> entries;
  std::unique_ptr<RE2::Set> set;
};

// Compiles the dictionary; postprocess() does this once per process.
std::unique_ptr<BrandSet> build_brand_set();
// The process-wide compiled dictionary (built on first use).
const BrandSet& brand_set();

// A case-insensitive pattern matching the phrase's words separated by any
// run of white space; none when the phrase has no words.
std::optional<std::string> word_pattern(std::string_view phrase);
// Widens every е/ё (either case) of an escaped word to the class [еёЕЁ].
std::string yo_insensitive(std::string_view escaped_word);
// Replaces every match of `pattern` whose neighbours are not letters or
// digits; none when nothing was replaced.
std::optional<std::string> replace_whole_words(std::string_view text, const RE2& pattern, std::string_view replacement);
// replace_whole_words with the pattern of a phrase (compiled through a
// process-wide cache); none when the phrase has no words, its pattern does
// not compile, or nothing was replaced.
std::optional<std::string> replace_rule(std::string_view text, std::string_view phrase, std::string_view replacement);
// Without leading and trailing spaces and tabs.
std::string_view trim_blanks(std::string_view text);

}  // namespace ravlen::text
