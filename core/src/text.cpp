/*
 * Replaces whole words and phrases in a text, first by the caller's rules and then, if asked, by a
 * built-in dictionary, and tidies the blanks afterwards. Each phrase becomes a case-insensitive
 * RE2 pattern that accepts any white space between its words, and a match counts only where no
 * letter or number touches it. Accepted matches become numbered markers that are expanded in one
 * final pass, so replaced text is not replaced again. Rule patterns are cached under a mutex,
 * while the dictionary is compiled once on first use and then shared.
 */
#include "ravlen/text.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "ravlen/fatal.h"
#include "ravlen/utf8.h"

namespace ravlen::text {
namespace {

// A replacement waits in the text as U+F8F0, its index in decimal, U+F8F1,
// until every pattern has run, so that no later pattern matches inside it.
// Those private-use characters may already stand in the input: before the
// patterns run, each of U+F8F0, U+F8F1 and U+F8F2 in the input becomes
// U+F8F2 followed by U+F8F3, U+F8F4 or U+F8F2, and the last step turns them
// back. The stand-ins are private-use characters too, neither letters nor
// digits, so whole-word matches around them do not change.
constexpr std::string_view kMarkOpen = "\uF8F0";
constexpr std::string_view kMarkClose = "\uF8F1";
constexpr std::string_view kEscape = "\uF8F2";
constexpr std::string_view kEscOpen = "\uF8F3";
constexpr std::string_view kEscClose = "\uF8F4";
constexpr std::string_view kPrivatePrefix = "\xEF\xA3";  // first two bytes of U+F8C0..U+F8FF

// Any character with the Unicode White_Space property (RE2's \s is ASCII only).
constexpr std::string_view kWhiteSpaceRun =
    "[\\t-\\r \\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}]+";

// ASCII characters that word_pattern escapes with a backslash. It can test single bytes, because
// no byte of a multi-byte UTF-8 character is below 0x80.
constexpr std::string_view kMeta = "\\.+*?()|[]{}^$#&-~";
constexpr size_t kRuleCacheLimit = 2048;
constexpr int64_t kSetMemory = 64 << 20;

std::string escape_markers(std::string_view text) {
  if (text.find(kPrivatePrefix) == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size() + 8);
  size_t copied = 0;
  for (size_t i = text.find(kPrivatePrefix); i != std::string_view::npos; i = text.find(kPrivatePrefix, i)) {
    std::string_view ch = text.substr(i, 3);
    std::string_view stand_in;
    if (ch == kMarkOpen) {
      stand_in = kEscOpen;
    } else if (ch == kMarkClose) {
      stand_in = kEscClose;
    } else if (ch == kEscape) {
      stand_in = kEscape;
    } else {
      i += 2;
      continue;
    }
    out.append(text.substr(copied, i - copied));
    out.append(kEscape);
    out.append(stand_in);
    i += 3;
    copied = i;
  }
  out.append(text.substr(copied));
  return out;
}

std::string marker(size_t index) {
  std::string m(kMarkOpen);
  m += std::to_string(index);
  m += kMarkClose;
  return m;
}

// Puts each replacement in place of its marker and the input's own
// private-use characters back in place of their stand-ins, in one pass, so
// that nothing inserted is looked at again.
std::string expand_markers(std::string_view text, const std::vector<std::string>& replacements) {
  if (text.find(kPrivatePrefix) == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  size_t copied = 0;
  for (size_t i = text.find(kPrivatePrefix); i != std::string_view::npos; i = text.find(kPrivatePrefix, i)) {
    std::string_view ch = text.substr(i, 3);
    if (ch == kMarkOpen) {
      size_t j = i + 3;
      size_t index = 0;
      // Nine digits at most, so the index can't overflow. Anything that isn't a complete marker
      // with a known index stays in the text as it is.
      while (j < text.size() && j - (i + 3) < 9 && text[j] >= '0' && text[j] <= '9') {
        index = index * 10 + static_cast<size_t>(text[j] - '0');
        ++j;
      }
      if (j > i + 3 && text.substr(j, 3) == kMarkClose && index < replacements.size()) {
        out.append(text.substr(copied, i - copied));
        out.append(replacements[index]);
        i = copied = j + 3;
        continue;
      }
    } else if (ch == kEscape) {
      std::string_view code = text.substr(i + 3, 3);
      std::string_view original = code == kEscOpen ? kMarkOpen : code == kEscClose ? kMarkClose : kEscape;
      if (code == kEscOpen || code == kEscClose || code == kEscape) {
        out.append(text.substr(copied, i - copied));
        out.append(original);
        i = copied = i + 6;
        continue;
      }
    }
    i += 2;
  }
  out.append(text.substr(copied));
  return out;
}

bool is_alphanumeric(char32_t c) {
  auto cp = static_cast<UChar32>(c);
  return u_isUAlphabetic(cp) || (U_GET_GC_MASK(cp) & U_GC_N_MASK) != 0;
}

// The character that ends just before byte `pos`.
char32_t char_before(std::string_view text, size_t pos) {
  size_t start = pos;
  // Steps back over continuation bytes to a lead byte, four bytes at most, the longest UTF-8
  // sequence. If decoding from there does not end exactly at pos, the bytes are malformed and
  // U+FFFD, which is not alphanumeric, stands for them.
  for (int k = 0; k < 4 && start > 0; ++k) {
    --start;
    if ((static_cast<unsigned char>(text[start]) & 0xC0) != 0x80) break;
  }
  size_t p = start;
  char32_t c = utf8::next(text, p);
  return p == pos ? c : 0xFFFD;
}

RE2::Options pattern_options() {
  RE2::Options o;
  o.set_log_errors(false);
  return o;
}

struct TidyRegexes {
  RE2 blank_runs{"[ \\t]{2,}"};
  RE2 space_before_punctuation{" +([,.!?;:])"};
};

const TidyRegexes& build_tidy_regexes() {
  static const TidyRegexes tidy;
  return tidy;
}

struct RuleCache {
  std::mutex mutex;
  std::unordered_map<std::string, std::shared_ptr<const RE2>> patterns;
};

RuleCache& rule_regex_cache_init() {
  static RuleCache cache;
  return cache;
}

// Returns the compiled pattern, or null if RE2 rejects it; rejected patterns are not cached and
// are compiled again next time. The lock is held while compiling. Clearing a full cache does not
// free patterns still in use, since their callers hold a shared_ptr.
std::shared_ptr<const RE2> rule_regex(const std::string& pattern) {
  RuleCache& cache = rule_regex_cache_init();
  std::lock_guard lock(cache.mutex);
  auto it = cache.patterns.find(pattern);
  if (it != cache.patterns.end()) return it->second;
  auto re = std::make_shared<const RE2>(pattern, pattern_options());
  if (!re->ok()) return nullptr;
  if (cache.patterns.size() >= kRuleCacheLimit) cache.patterns.clear();
  cache.patterns.emplace(pattern, re);
  return re;
}

struct Pair {
  std::string_view variant;
  std::string_view canonical;
  size_t length;
};

// Drops blank variants and orders the rest longest first, keeping the given
// order among equally long ones.
void order_pairs(std::vector<Pair>& pairs) {
  std::erase_if(pairs, [](const Pair& p) { return utf8::trim(p.variant).empty(); });
  for (Pair& p : pairs) p.length = utf8::length(p.variant);
  std::stable_sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) { return a.length > b.length; });
}

}  // namespace

// Strips only spaces and tabs, so line breaks at the ends stay, unlike with utf8::trim.
std::string_view trim_blanks(std::string_view text) {
  size_t start = text.find_first_not_of(" \t");
  if (start == std::string_view::npos) return {};
  size_t end = text.find_last_not_of(" \t");
  return text.substr(start, end - start + 1);
}

// Turns each of the four letter forms into a class that matches them all, so "ёлка" becomes
// "[еёЕЁ]лка". It has to run after the escaping in word_pattern; the other way round the brackets
// would be escaped too.
std::string yo_insensitive(std::string_view word) {
  std::string out;
  out.reserve(word.size());
  for (size_t pos = 0; pos < word.size();) {
    size_t start = pos;
    char32_t c = utf8::next(word, pos);
    if (c == U'е' || c == U'ё' || c == U'Е' || c == U'Ё') {
      out += "[еёЕЁ]";
    } else {
      out.append(word.substr(start, pos - start));
    }
  }
  return out;
}

// Builds the pattern for a phrase: "a.b  c" gives (?i)a\.b, then the white-space run, then c. A
// phrase without words gives nothing. The pattern holds no word boundaries, because RE2's \b knows
// ASCII only; replace_whole_words checks them instead.
std::optional<std::string> word_pattern(std::string_view phrase) {
  std::vector<std::string> words;
  std::string word;
  for (size_t pos = 0; pos < phrase.size();) {
    size_t start = pos;
    char32_t c = utf8::next(phrase, pos);
    if (utf8::is_white_space(c)) {
      if (!word.empty()) words.push_back(yo_insensitive(word));
      word.clear();
      continue;
    }
    for (size_t i = start; i < pos; ++i) {
      if (kMeta.find(phrase[i]) != std::string_view::npos) word += '\\';
      word += phrase[i];
    }
  }
  if (!word.empty()) words.push_back(yo_insensitive(word));
  if (words.empty()) return std::nullopt;
  std::string pattern = "(?i)";
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) pattern += kWhiteSpaceRun;
    pattern += words[i];
  }
  return pattern;
}

std::optional<std::string> replace_whole_words(std::string_view text, const RE2& pattern,
                                               std::string_view replacement) {
  std::string out;
  size_t copied = 0;
  size_t pos = 0;
  bool replaced = false;
  re2::StringPiece input(text.data(), text.size());
  re2::StringPiece match;
  while (pos <= text.size() && pattern.Match(input, pos, text.size(), RE2::UNANCHORED, &match, 1)) {
    size_t start = static_cast<size_t>(match.data() - text.data());
    size_t end = start + match.size();
    // Only the neighbours outside the match are tested: "cat" is refused in "concat" and "cats"
    // but accepted in "cat-like".
    bool left_ok = start == 0 || !is_alphanumeric(char_before(text, start));
    size_t after = end;
    bool right_ok = end == text.size() || !is_alphanumeric(utf8::next(text, after));
    if (left_ok && right_ok && end > start) {
      out.append(text.substr(copied, start - copied));
      out.append(replacement);
      copied = pos = end;
      replaced = true;
      continue;
    }
    // After a refused match the search resumes one character past its start, not at its end, so
    // that an overlapping match is still found. Empty matches come here too, and this step keeps
    // the loop moving.
    if (start >= text.size()) break;
    size_t next = start;
    utf8::next(text, next);
    pos = next;
  }
  if (!replaced) return std::nullopt;
  out.append(text.substr(copied));
  return out;
}

std::optional<std::string> replace_rule(std::string_view text, std::string_view phrase, std::string_view replacement) {
  std::optional<std::string> pattern = word_pattern(phrase);
  if (!pattern) return std::nullopt;
  std::shared_ptr<const RE2> re = rule_regex(*pattern);
  if (!re) return std::nullopt;
  return replace_whole_words(text, *re, replacement);
}

// Lists all brand variants, longest first, ahead of all word fixes, also longest first. A longer
// phrase thus goes before a shorter one inside it, but only within its own group.
std::unique_ptr<BrandSet> build_brand_set() {
  std::vector<BrandEntry> rows = builtin_brands();
  std::vector<WordFix> fixes = builtin_word_fixes();

  std::vector<Pair> pairs;
  for (const BrandEntry& row : rows) {
    for (const std::string& v : row.variants) pairs.push_back({v, row.canonical, 0});
  }
  order_pairs(pairs);
  std::vector<Pair> fix_pairs;
  for (const WordFix& f : fixes) fix_pairs.push_back({f.variant, f.canonical, 0});
  order_pairs(fix_pairs);
  pairs.insert(pairs.end(), fix_pairs.begin(), fix_pairs.end());

  RE2::Options set_options = pattern_options();
  set_options.set_max_mem(kSetMemory);
  auto brands = std::make_unique<BrandSet>();
  brands->set = std::make_unique<RE2::Set>(set_options, RE2::UNANCHORED);
  brands->entries.reserve(pairs.size());
  for (const Pair& p : pairs) {
    std::optional<std::string> pattern = word_pattern(p.variant);
    // Skipped for the set and for entries alike: the index that the set reports for a match must
    // be the position in entries.
    if (!pattern) continue;
    auto re = std::make_unique<RE2>(*pattern, pattern_options());
    if (!re->ok()) fatalf("valid builtin brand regex: {}", re->error());
    std::string error;
    if (brands->set->Add(*pattern, &error) < 0) fatalf("valid builtin brand regex set: {}", error);
    brands->entries.push_back({std::string(p.canonical), std::move(re)});
  }
  if (!brands->set->Compile()) fatal("valid builtin brand regex set: the patterns exceed the memory limit");
  return brands;
}

const BrandSet& brand_set() {
  static const std::unique_ptr<BrandSet> brands = build_brand_set();
  return *brands;
}

std::string postprocess(std::string_view input, std::span<const Rule> rules, bool dictionary) {
  std::string_view trimmed = utf8::trim(input);
  if (trimmed.empty()) return {};
  std::string text = escape_markers(trimmed);
  std::vector<std::string> replacements;

  if (!rules.empty()) {
    std::vector<const Rule*> ordered;
    for (const Rule& r : rules) {
      if (!utf8::trim(r.from).empty()) ordered.push_back(&r);
    }
    // Longer phrases go first, so that a rule for "new" does not break up the match of one for
    // "new york". Rules of equal length keep the caller's order.
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const Rule* a, const Rule* b) { return utf8::length(a->from) > utf8::length(b->from); });
    for (const Rule* r : ordered) {
      // The rule's phrase is escaped like the text, so it matches the
      // input's own private-use characters and never a marker.
      if (auto out = replace_rule(text, escape_markers(r->from), marker(replacements.size()))) {
        // The marker's number was the size of replacements before this push, so an entry is added
        // exactly when a rule changed the text. Several matches of one rule share one number.
        text = std::move(*out);
        replacements.push_back(r->to);
      }
    }
  }

  if (dictionary) {
    const BrandSet& brands = brand_set();
    std::vector<int> hits;
    RE2::Set::ErrorInfo error;
    // Match also returns false when nothing matched, so only the error kind tells a failed pass
    // from an empty result.
    if (!brands.set->Match(text, &hits, &error) && error.kind != RE2::Set::kNoError) {
      // The set could not finish its pass (its automaton outgrew the memory
      // limit): try every pattern instead, which gives the same result.
      hits.resize(brands.entries.size());
      for (size_t k = 0; k < hits.size(); ++k) hits[k] = static_cast<int>(k);
    }
    // Ascending indexes restore the priority set in build_brand_set. The hits were found before
    // any dictionary replacement, so a pattern may no longer match by its turn; it then changes
    // nothing and adds no entry.
    std::sort(hits.begin(), hits.end());
    for (int k : hits) {
      const BrandSet::Entry& e = brands.entries[static_cast<size_t>(k)];
      if (auto out = replace_whole_words(text, *e.pattern, marker(replacements.size()))) {
        text = std::move(*out);
        replacements.push_back(e.canonical);
      }
    }
  }

  // Markers are expanded before tidying, so the blanks around an empty replacement are cleaned
  // too: "a um b" without "um" has two spaces, which become one.
  text = expand_markers(text, replacements);
  const TidyRegexes& tidy = build_tidy_regexes();
  RE2::GlobalReplace(&text, tidy.blank_runs, " ");
  // Must follow the pass over blank runs: in "a \t," the space and tab first become one space,
  // which is then dropped to give "a,".
  RE2::GlobalReplace(&text, tidy.space_before_punctuation, "\\1");
  return std::string(trim_blanks(text));
}

}  // namespace ravlen::text
