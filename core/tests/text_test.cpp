/*
 * Checks text clean-up from the outside in: first the whole postprocess pass, then the helpers
 * that build patterns, replace whole words and trim blanks. The expected strings fix the order of
 * the pass: caller-supplied rules run before the built-in brand dictionary, and spacing is tidied
 * whether or not the dictionary is on. Most cases are input and output pairs run through one table
 * helper, while a seeded random mix and a sweep over code points cover what a table cannot.
 * Helpers that may have nothing to do return an empty optional, which the tests keep distinct from
 * an empty or unchanged string.
 */
#include "ravlen/text.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <random>
#include <thread>
#include <vector>

#include "ravlen/utf8.h"

namespace ravlen::text {
namespace {

std::string pp(std::string_view in) { return postprocess(in, {}, true); }

struct Case {
  const char* in;
  const char* out;
};

// The dictionary is on for each case here, so a test that needs it off calls postprocess directly.
void run_cases(std::initializer_list<Case> cases, std::span<const Rule> rules = {}) {
  for (const Case& c : cases) EXPECT_EQ(postprocess(c.in, rules, true), c.out) << "input: " << c.in;
}

TEST(Postprocess, TrimsAndTidiesSpacing) {
  run_cases({
      {"", ""},
      {" \n\t \u00A0\u3000", ""},
      {"\u2003 hello there \n", "hello there"},
      {"line one\nline two", "line one\nline two"},
      {"word , word  word  .", "word, word word."},
      {"really  ?  yes ;  no :  fine !", "really? yes; no: fine!"},
      {"end\t\t.", "end."},                  // two tabs become a space, which the punctuation rule removes
      {"end\t.", "end\t."},                  // a single tab is not a run of blanks
      {"a\u00A0\u00A0b", "a\u00A0\u00A0b"},  // no-break spaces are left alone
      {"a \t b", "a b"},
  });
}

// A name counts only when no letter or digit touches it: "chatgpt4" stays, while "_chatgpt"
// changes because an underscore is neither. A rejected match does not end the search, so in "xchat
// gpt chat gpt" the second occurrence is still replaced.
TEST(Postprocess, EnglishBrands) {
  run_cases({
      {"CHAT GPT", "ChatGPT"},
      {"chat   gpt", "ChatGPT"},
      {"chat\ngpt", "ChatGPT"},
      {"chat\u00A0\u2009gpt", "ChatGPT"},
      {"chat gpt-4 is out", "ChatGPT-4 is out"},
      {"chatgpt4", "chatgpt4"},
      {"_chatgpt", "_ChatGPT"},
      {"xchat gpt chat gpt", "xchat gpt ChatGPT"},
      {"amber pelican’s settings", "Amber Pelican settings"},
      {"i pushed it to github and deployed on vercel with docker compose",
       "i pushed it to GitHub and deployed on Vercel with Docker Compose"},
      {"GITHUB, GitLab and bitbucket.", "GitHub, GitLab and Bitbucket."},
      {"node.js or nodejs, not nodexjs", "Node.js or Node.js, not nodexjs"},
      {"wi-fi and usb-c", "Wi-Fi and USB-C"},
      {"let's encrypt", "Let's Encrypt"},
      {"python stays python", "python stays python"},
      {"google is not a variant but google docs is", "google is not a variant but Google Docs is"},
      {"redis and anthropic stay", "redis and anthropic stay"},
      {"redis cache", "Redis"},
  });
}

// The replacement keeps its own spelling whatever the case of the input, so "Диплой" becomes
// lower-case "деплой". Inflected forms such as "гуглом" are matched as whole words, which is why
// "гуглить" and "гитхабовский" stay.
TEST(Postprocess, RussianAndUkrainianBrands) {
  run_cases({
      {"гуглом", "Google"},
      {"Гуглом", "Google"},
      {"гуглить", "гуглить"},
      {"гугл докс", "Google Docs"},
      {"тёлеграм и телёграм", "Telegram и Telegram"},
      {"пайтон", "Python"},
      {"Диплой завтра", "деплой завтра"},
      {"я открыл гитхаб и вебсокеты в докере", "я открыл GitHub и WebSocket в Docker"},
      {"чат гпт , пожалуйста", "ChatGPT, пожалуйста"},
      {"ЧАТ  ГПТ", "ChatGPT"},
      {"гитхабовский", "гитхабовский"},
      {"відкрий гітхаб і телеграм", "відкрий GitHub і Telegram"},
      {"в'ю джей ес", "Vue.js"},
      {"эксельа", "Excel"},
      {"одна лати", "одна латте"},
  });
}

TEST(Postprocess, DictionaryOff) { EXPECT_EQ(postprocess("  chat gpt ,  ok  ", {}, false), "chat gpt, ok"); }

TEST(Postprocess, MarkerCharactersInTheInputStayAsTheyAre) {
  // Text that happens to hold the characters used to hold replacements is
  // never turned into a brand name.
  const std::string marker0 =
      "\uF8F0"
      "0"
      "\uF8F1";
  run_cases({
      {"\uF8F0"
       "0"
       "\uF8F1 chatgpt",
       "\uF8F0"
       "0"
       "\uF8F1 ChatGPT"},
      {"\uF8F0"
       "1"
       "\uF8F1 chatgpt github",
       "\uF8F0"
       "1"
       "\uF8F1 ChatGPT GitHub"},
      {"github\uF8F2\uF8F3\uF8F0\uF8F1x", "GitHub\uF8F2\uF8F3\uF8F0\uF8F1x"},
      {"\uF8F0", "\uF8F0"},
  });
}

// Random mixes of brand words, blanks, punctuation and the private-use
// characters that hold replacements: whatever the mix, the input's own
// private-use characters come out unchanged in number and the text stays
// valid UTF-8.
TEST(Postprocess, PrivateUseCharactersSurviveAnyMix) {
  // The halves "гугл" and "докс" are separate so that random blanks can join them into a two-word
  // name, and the digits and "_" land next to names to exercise the neighbour test.
  const char* fragments[] = {"chat gpt", "гугл",   "докс",   " ",      "  ", "\t", "\n", ",",      ".", "\uF8F0",
                          "\uF8F1",   "\uF8F2", "\uF8F3", "\uF8F4", "0",  "1",  "12", "github", "ё", "amber pelican’s",
                          "_"};
  // The loop has no step of its own: utf8::next moves p past the character it decodes.
  auto count_private = [](const std::string& s) {
    size_t n = 0;
    for (size_t p = 0; p < s.size();) {
      char32_t c = utf8::next(s, p);
      n += c >= 0xF8F0 && c <= 0xF8F4;
    }
    return n;
  };
  // The fixed seed makes a failing round repeatable, and a length of at least 1 means the input is
  // never empty.
  std::mt19937 rng(3);
  std::uniform_int_distribution<size_t> pick(0, std::size(fragments) - 1), len(1, 24);
  for (int round = 0; round < 2000; ++round) {
    std::string in;
    for (size_t i = len(rng); i > 0; --i) in += fragments[pick(rng)];
    std::string out = pp(in);
    ASSERT_TRUE(utf8::valid(out)) << in;
    ASSERT_EQ(count_private(out), count_private(in)) << in;
  }
  // Invalid bytes pass through untouched.
  EXPECT_EQ(pp("\xff chatgpt \xef\xa3"), "\xff ChatGPT \xef\xa3");
}

TEST(Postprocess, Rules) {
  // "ab" and "AB" give the same case-insensitive pattern, so only their order decides between
  // them. If "new" ran before "new york", the first case would give "X york X".
  const Rule rules[] = {
      {"  ", "ignored"}, {"new", "X"}, {"new york", "NYC"}, {"ab", "1"}, {"AB", "2"}, {"chat", "talk"},
  };
  run_cases(
      {
          {"new york new", "NYC X"},  // longest first
          {"ab", "1"},                // equal length: the one given first
          {"chat gpt", "talk gpt"},   // rules run before the dictionary
          {"newt", "newt"},
      },
      rules);
  // A rule's replacement is inserted as written, even when it looks like a
  // marker.
  const Rule odd[] = {{"foo",
                       "\uF8F0"
                       "1"
                       "\uF8F1"}};
  EXPECT_EQ(postprocess("foo chatgpt", odd, true),
            "\uF8F0"
            "1"
            "\uF8F1 ChatGPT");
  // Meta characters in a rule match themselves.
  const Rule literal[] = {{"r&d (q1)", "R&D Q1"}, {"a+b", "sum"}};
  // Unescaped, "a+b" would match "aab" and the brackets would form a group, so both would show up
  // in this result.
  EXPECT_EQ(postprocess("r&d (q1) and a+b, not aab", literal, false), "R&D Q1 and sum, not aab");
  // A rule that cannot become a pattern changes nothing.
  const Rule broken[] = {{"\xff", "x"}};
  EXPECT_EQ(postprocess("a \xff b", broken, false), "a \xff b");
}

TEST(WordPattern, EscapesAndJoins) {
  EXPECT_EQ(word_pattern(""), std::nullopt);
  EXPECT_EQ(word_pattern(" \n\u00A0"), std::nullopt);
  // Patterns are compared as text, so even an equivalent class written in another order fails
  // here.
  std::string ws = "[\\t-\\r \\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}]+";
  EXPECT_EQ(word_pattern("node.js"), "(?i)node\\.js");
  EXPECT_EQ(word_pattern(" a+b  c(d) "), "(?i)a\\+b" + ws + "c\\(d\\)");
  EXPECT_EQ(word_pattern("wi-fi"), "(?i)wi\\-fi");
  // Each е or ё, in either case, becomes a class of all four forms; other letters are copied, and
  // no case flag is added.
  EXPECT_EQ(yo_insensitive("телеграм"), "т[еёЕЁ]л[еёЕЁ]грам");
  EXPECT_EQ(yo_insensitive("ЁЖ"), "[еёЕЁ]Ж");

  // Dereferencing is fine because the phrase is not blank. "nodexjs" would match if the dot were
  // left unescaped.
  RE2 node(*word_pattern("node.js"));
  EXPECT_FALSE(RE2::FullMatch("nodexjs", node));
  EXPECT_TRUE(RE2::FullMatch("NODE.JS", node));
  RE2 chat(*word_pattern("чат гпт"));
  EXPECT_TRUE(RE2::FullMatch("ЧАТ ГПТ", chat));
  EXPECT_TRUE(RE2::FullMatch("чат \r\n\tгпт", chat));
}

TEST(WordPattern, WhiteSpaceIsExactlyUnicodeWhiteSpace) {
  RE2 re(*word_pattern("a b"));
  ASSERT_TRUE(re.ok());
  // Covers the first three planes. Surrogates are skipped because they have no valid UTF-8 form.
  // ICU's property is the reference for both the pattern and utf8::is_white_space, so the two
  // cannot drift apart.
  for (char32_t c = 0; c < 0x30000; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    std::string text = "a";
    utf8::append(text, c);
    text += "b";
    bool white = u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
    ASSERT_EQ(RE2::FullMatch(text, re), white) << std::hex << static_cast<uint32_t>(c);
    ASSERT_EQ(utf8::is_white_space(c), white) << std::hex << static_cast<uint32_t>(c);
  }
}

TEST(ReplaceWholeWords, NeighbourTest) {
  RE2 re(*word_pattern("ab"));
  struct C {
    const char* in;
    std::optional<std::string> out;
  };
  // In "abab" each "ab" touches a letter of the other, so nothing is replaced and the result is
  // empty, not a copy of the input. In "ab ab" the blank separates them and both change.
  const C cases[] = {
      {"ab", "X"},           {"ab ab", "X X"},      {"abab", std::nullopt}, {"aab ab", "aab X"},
      {"ab1", std::nullopt}, {"1ab", std::nullopt}, {"ab²", std::nullopt},  // other number
      {"Ⅻab", std::nullopt},                                                // letter number
      {"яab", std::nullopt},                                                // Cyrillic letter
      {"ab_", "X_"},         {"'ab'", "'X'"},       {"-ab-", "-X-"},        {"\uF8F1ab\uF8F0", "\uF8F1X\uF8F0"},
      {"ab\xff", "X\xff"},  // an invalid byte is no letter
      {"x", std::nullopt},
  };
  for (const C& c : cases) EXPECT_EQ(replace_whole_words(c.in, re, "X"), c.out) << c.in;
}

TEST(ReplaceRule, ReturnsNoneWhenNothingChanges) {
  EXPECT_EQ(replace_rule("a b", "  ", "x"), std::nullopt);
  EXPECT_EQ(replace_rule("a b", "c", "x"), std::nullopt);
  EXPECT_EQ(replace_rule("a b", "B", "x"), "a x");
  // Only spaces and tabs are trimmed at the ends: the tab and space after the no-break space go,
  // but the no-break space itself stays and stops the trimming.
  EXPECT_EQ(trim_blanks(" \t a b\u00A0\t "), "a b\u00A0");
  EXPECT_EQ(trim_blanks(" \t "), "");
}

TEST(Postprocess, ConcurrentFirstUse) {
  // Several threads arrive while the dictionary is being built; all get the
  // same result.
  std::vector<std::thread> threads;
  // Sized before the threads start, so each one writes its own element without a lock and no
  // reallocation moves them; the results are read only after every join.
  std::vector<std::string> results(6);
  for (size_t i = 0; i < results.size(); ++i) {
    // The index is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&, i] { results[i] = pp("гугл докс и chat gpt"); });
  }
  for (auto& t : threads) t.join();
  for (const std::string& r : results) EXPECT_EQ(r, "Google Docs и ChatGPT");
}

}  // namespace
}  // namespace ravlen::text
