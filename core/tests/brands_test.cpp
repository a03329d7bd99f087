/*
 * Checks the built-in brand table, the list of word fixes and the set built from both. The table
 * maps each canonical brand name to the spoken or misspelled variants that stand for it, in Latin
 * or Cyrillic letters. Small helpers classify a variant's script, fold or lower its case and find
 * a row by name, and the tests use them first for rules that hold across the table, then for exact
 * rows. The expected numbers depend on each other: a new brand or variant changes the name list,
 * the totals and the set's size and indexes together.
 */
#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "ravlen/text.h"
#include "ravlen/utf8.h"

namespace ravlen::text {
namespace {

using Strings = std::vector<std::string>;

// Expected canonical names in the exact order of the table, 244 in all. A brand inserted in the
// middle of the table has to be inserted at the same position here, because the two are compared
// index by index.
const char* const kCanonicals[] = {
    "Amber Pelican", "ChatGPT", "OpenAI", "Anthropic", "Claude Code", "Google Gemini", "Perplexity AI", "DeepSeek",
    "Midjourney", "Hugging Face", "LangChain", "LlamaIndex", "ElevenLabs", "PyTorch", "TensorFlow", "ONNX",
    "Core ML", "xAI", "Stable Diffusion", "Ollama", "Cursor AI", "GitHub", "GitHub Actions", "GitHub Copilot",
    "GitHub Pages", "GitLab", "Git", "Bitbucket", "Stack Overflow", "VS Code", "Visual Studio", "Xcode",
    "JetBrains", "IntelliJ", "IntelliJ IDEA", "PyCharm", "WebStorm", "PhpStorm", "GoLand", "Android Studio",
    "Sublime Text", "Replit", "LeetCode", "TypeScript", "JavaScript", "Python", "Kotlin", "React", "React Native",
    "Node.js", "Next.js", "Nuxt", "Vue.js", "SvelteKit", "AngularJS", "Tailwind CSS", "Webpack", "ESLint",
    "FastAPI", "Django", "Spring Boot", "Ruby on Rails", "Laravel", "SwiftUI", "API", "REST API", "GraphQL",
    "gRPC", "WebRTC", "WebSocket", "WebSockets", "OAuth", "URL", "PDF", "SQL", "PostgreSQL", "MySQL", "SQLite",
    "MongoDB", "ClickHouse", "Redis", "BigQuery", "Elasticsearch", "Supabase", "Firebase", "Cloudflare", "Vercel",
    "Netlify", "Hetzner", "DigitalOcean", "Linode", "Heroku", "Amazon Web Services", "Google Cloud",
    "Microsoft Azure", "Docker", "Docker Compose", "Docker Hub", "Kubernetes", "Grafana", "Datadog", "Nginx",
    "Let's Encrypt", "Ubuntu", "Debian", "Linux", "Raspberry Pi", "Apple", "iPhone", "iPad", "iPadOS", "MacBook",
    "MacBook Air", "MacBook Pro", "iMac", "Mac mini", "Mac Studio", "AirPods", "AirPods Pro", "AirTag",
    "Apple Watch", "Apple TV", "Apple Pay", "Apple Silicon", "Apple Music", "iOS", "macOS", "watchOS", "visionOS",
    "App Store", "TestFlight", "iCloud", "FaceTime", "AirDrop", "iMessage", "Android", "Google", "Google Play",
    "Google Docs", "Google Sheets", "Google Slides", "Google Drive", "Google Meet", "Google Maps", "Google Chrome",
    "Google Analytics", "Google Ads", "Google Pay", "Google Workspace", "Gmail", "Chromebook", "Microsoft",
    "Microsoft Teams", "Microsoft 365", "OneDrive", "SharePoint", "PowerPoint", "Excel", "Word", "Power BI",
    "Windows", "ThinkPad", "PlayStation", "Xbox", "Nintendo", "Nintendo Switch", "Nvidia", "GeForce", "Wi-Fi",
    "USB-C", "Bluetooth", "HDMI", "YouTube", "YouTube Shorts", "YouTube Music", "TikTok", "Instagram", "WhatsApp",
    "Telegram", "Viber", "WeChat", "Facebook", "LinkedIn", "Snapchat", "Pinterest", "Reddit", "Discord", "Twitch",
    "Substack", "Product Hunt", "Trustpilot", "Spotify", "SoundCloud", "Netflix", "Figma", "FigJam", "Photoshop",
    "Lightroom", "Adobe After Effects", "Premiere Pro", "Final Cut Pro", "DaVinci Resolve", "CapCut",
    "Unreal Engine", "Slack", "Notion", "Evernote", "Todoist", "Trello", "Jira", "ClickUp", "Airtable", "Calendly",
    "Grammarly", "DeepL", "Duolingo", "HubSpot", "Salesforce", "Mailchimp", "Zendesk", "Zapier", "DocuSign",
    "1Password", "Bitwarden", "ProtonMail", "Shopify", "WooCommerce", "WordPress", "Webflow", "eBay", "AliExpress",
    "Airbnb", "Booking.com", "Uber Eats", "DoorDash", "Stripe", "PayPal", "Mastercard", "Apple Card", "Revolut",
    "Coinbase", "Binance", "MetaMask", "QuickBooks",
};

// None covers strings with no Latin or Cyrillic letter, such as "365"; Mixed means that both
// scripts occur in one string.
enum class Script { None, Latin, Cyrillic, Mixed };

// Walks the string by code point and remembers which of the two scripts it has met. Digits,
// spaces, hyphens and apostrophes belong to neither, so "wi-fi" is still Latin and "в'ю джей ес"
// still Cyrillic.
Script script_of(const std::string& s) {
  bool latin = false, cyrillic = false;
  for (size_t p = 0; p < s.size();) {
    UErrorCode err = U_ZERO_ERROR;
    // utf8::next moves p past the code point it returns; the loop has no increment of its own and
    // relies on that to end.
    UScriptCode sc = uscript_getScript(static_cast<UChar32>(utf8::next(s, p)), &err);
    latin |= sc == USCRIPT_LATIN;
    cyrillic |= sc == USCRIPT_CYRILLIC;
  }
  if (latin && cyrillic) return Script::Mixed;
  return latin ? Script::Latin : cyrillic ? Script::Cyrillic : Script::None;
}

// Simple case folding, one code point in and one out, used to build the key that detects duplicate
// variants.
std::string fold(const std::string& s) {
  std::string out;
  for (size_t p = 0; p < s.size();) {
    utf8::append(out, static_cast<char32_t>(u_foldCase(static_cast<UChar32>(utf8::next(s, p)), U_FOLD_CASE_DEFAULT)));
  }
  return out;
}

// Lower-cases one code point at a time without regard to locale, so the result does not depend on
// the machine running the tests.
std::string lower(const std::string& s) {
  std::string out;
  for (size_t p = 0; p < s.size();) {
    utf8::append(out, static_cast<char32_t>(u_tolower(static_cast<UChar32>(utf8::next(s, p)))));
  }
  return out;
}

// Linear lookup by exact, case-sensitive canonical name. The reference points into the caller's
// vector, which must outlive it.
const BrandEntry& row(const std::vector<BrandEntry>& rows, const std::string& canonical) {
  for (const BrandEntry& r : rows) {
    if (r.canonical == canonical) return r;
  }
  // Records a failure without stopping the test; the empty entry returned next gives loops over
  // its variants nothing to visit, so this message is what reports a misspelled name.
  ADD_FAILURE() << "no row " << canonical;
  // Static, so that the returned reference stays valid after the function ends.
  static const BrandEntry none;
  return none;
}

TEST(BrandTable, RowsInTableOrder) {
  std::vector<BrandEntry> rows = builtin_brands();
  // Must be fatal: the loop below indexes kCanonicals by the table's size and would read past the
  // array if the table were longer.
  ASSERT_EQ(rows.size(), std::size(kCanonicals));
  for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].canonical, kCanonicals[i]) << "row " << i + 1;
}

TEST(BrandTable, Invariants) {
  std::vector<BrandEntry> rows = builtin_brands();
  // Spans all rows, so a variant repeated inside one brand is caught as well as one claimed by two
  // brands.
  std::map<std::string, std::string> owner;  // folded variant -> canonical
  size_t total = 0, latin = 0, cyrillic = 0, with_lower_canonical = 0;
  for (const BrandEntry& r : rows) {
    SCOPED_TRACE(r.canonical);
    EXPECT_GE(r.variants.size(), 1u);
    EXPECT_LE(r.variants.size(), 49u);
    total += r.variants.size();
    bool has_lower = false;
    for (const std::string& v : r.variants) {
      SCOPED_TRACE(v);
      EXPECT_FALSE(utf8::trim(v).empty());
      EXPECT_TRUE(utf8::valid(v));
      EXPECT_EQ(lower(v), v) << "not lower case";
      // Something other than digits and spaces must be present, so a variant like "365" alone is
      // refused.
      EXPECT_NE(v.find_first_not_of("0123456789 "), std::string::npos) << "digits only";
      Script sc = script_of(v);
      EXPECT_TRUE(sc == Script::Latin || sc == Script::Cyrillic) << "mixed or no script";
      latin += sc == Script::Latin;
      cyrillic += sc == Script::Cyrillic;
      // emplace leaves an existing entry untouched, so on a clash it->second still names the row
      // that claimed the variant first.
      auto [it, fresh] = owner.emplace(fold(v), r.canonical);
      EXPECT_TRUE(fresh) << "also in " << it->second;
      // Looks for the brand's own name in lower case, punctuation included: for Vue.js only
      // "vue.js" counts, not "vuejs".
      has_lower |= v == lower(r.canonical);
    }
    with_lower_canonical += has_lower;
  }
  // The script counts must add up to the total, 301 + 1299 = 1600. Adding one variant changes the
  // total and one of the other two.
  EXPECT_EQ(total, 1600u);
  EXPECT_EQ(latin, 301u);
  EXPECT_EQ(cyrillic, 1299u);
  // 244 rows less the 30 exceptions listed in the next test, 25 Cyrillic-only rows and 5 others,
  // leaves 214.
  EXPECT_EQ(with_lower_canonical, 214u);
}

// Pins rows that hold variants of one script only, then uses the Cyrillic list again to work out
// which rows lack their own lower-case name.
TEST(BrandTable, ScriptsOfTheOneScriptRows) {
  std::vector<BrandEntry> rows = builtin_brands();
  const char* cyrillic_only[] = {"Git",     "Python",  "Kotlin",   "React",   "API",     "URL",     "PDF",
                                 "SQL",     "Docker",  "Linux",    "Apple",   "AirDrop", "Android", "Google",
                                 "Excel",   "Word",    "Windows",  "Telegram", "Viber",  "Discord", "Twitch",
                                 "Slack",   "Notion",  "Jira",     "Stripe"};
  const char* latin_only[] = {"Cursor AI", "AngularJS", "WebSockets", "Amazon Web Services",
                              "iMac",      "Adobe After Effects",     "Apple Card"};
  for (const char* c : cyrillic_only) {
    for (const std::string& v : row(rows, c).variants) EXPECT_EQ(script_of(v), Script::Cyrillic) << c << ": " << v;
  }
  for (const char* c : latin_only) {
    for (const std::string& v : row(rows, c).variants) EXPECT_EQ(script_of(v), Script::Latin) << c << ": " << v;
  }
  // Rows whose canonical name in lower case is deliberately no variant.
  std::set<std::string> without_lower(std::begin(cyrillic_only), std::end(cyrillic_only));
  // The Cyrillic-only rows are in the set already, since a Latin name cannot be among their
  // variants. These five are added by hand; Redis, for one, has "redis cache" but no plain
  // "redis".
  without_lower.insert({"Anthropic", "Redis", "Firebase", "Revolut", "TypeScript"});
  for (const BrandEntry& r : rows) {
    bool has = std::find(r.variants.begin(), r.variants.end(), lower(r.canonical)) != r.variants.end();
    // Checks both directions: a listed row that gains its lower-case name fails, and so does an
    // unlisted row that loses it.
    EXPECT_EQ(has, !without_lower.count(r.canonical)) << r.canonical;
  }
}

// Compares sample rows element by element, so the order of variants matters as much as their
// spelling.
TEST(BrandTable, GivenRowsExact) {
  std::vector<BrandEntry> rows = builtin_brands();
  // Possessives appear with both the straight and the curly apostrophe, as separate variants.
  EXPECT_EQ(rows[0].variants,
            (Strings{"amber pelican", "amber pelicans", "amberpelican", "amberpelicans", "amber pelicans's",
                     "amber pelicans’s", "amberpelicans's", "amberpelicans’s", "amber pelican's", "amber pelican’s",
                     "amberpelican's", "amberpelican’s", "эмбер пеликанс", "эмбер пеликанз", "эмбер пеликан",
                     "эмберпеликанс", "эмберпеликанз", "эмберпеликан"}));
  // Both stems, дипсик and діпсік, take the same eight endings in the same order: а, е, у, ом, ы,
  // ов, і, ів. The spaced forms at the end take none.
  EXPECT_EQ(row(rows, "DeepSeek").variants,
            (Strings{"deepseek", "deep seek", "дипсик", "дипсика", "дипсике", "дипсику", "дипсиком", "дипсикы",
                     "дипсиков", "дипсикі", "дипсиків", "діпсік", "діпсіка", "діпсіке", "діпсіку", "діпсіком",
                     "діпсікы", "діпсіков", "діпсікі", "діпсіків", "дип сик", "діп сік"}));
  EXPECT_EQ(row(rows, "Docker").variants, (Strings{"докер", "докера", "докере", "докеру", "докером", "докеры", "докеров"}));
  // Names ending in а follow another pattern, where the ending replaces that letter: ы, е, у, ой,
  // и, і, ою. Графана below goes the same way.
  EXPECT_EQ(row(rows, "Jira").variants,
            (Strings{"джира", "джиры", "джире", "джиру", "джирой", "джири", "джирі", "джирою"}));
  EXPECT_EQ(row(rows, "Grafana").variants,
            (Strings{"grafana", "графана", "графаны", "графане", "графану", "графаной", "графани", "графані", "графаною"}));
  EXPECT_EQ(row(rows, "Notion").variants.back(), "ноушені");
  EXPECT_EQ(row(rows, "Notion").variants.size(), 22u);

  const Strings& github = row(rows, "GitHub").variants;
  // Fatal, because the fixed indexes and the begin() + 38 below need all 47 elements to exist.
  ASSERT_EQ(github.size(), 47u);
  EXPECT_EQ(github[0], "github");
  EXPECT_EQ(github[1], "git hub");
  EXPECT_EQ(github[2], "гитхаб");
  // Indexes 2 to 10 span nine forms, the bare stem and eight endings, which matches the pattern of
  // the DeepSeek row.
  EXPECT_EQ(github[10], "гитхабів");
  EXPECT_EQ(github[37], "гітхабів");
  // The last nine entries, indexes 38 to 46. The spaced "гит хаб" takes only the six endings that
  // докер has, without і and ів.
  EXPECT_EQ((Strings{github.begin() + 38, github.end()}),
            (Strings{"гит хаб", "гит хаба", "гит хабе", "гит хабу", "гит хабом", "гит хабы", "гит хабов", "гіт хаб",
                     "гитхъб"}));
  // The ending а is simply attached after the soft sign, although Russian would replace that sign.
  // Making the expansion grammatical would change this row.
  EXPECT_EQ(row(rows, "Excel").variants[1], "эксельа");  // expansion is mechanical

  EXPECT_EQ(row(rows, "ChatGPT").variants,
            (Strings{"chatgpt", "chat gpt", "чатгпт", "чат гпт", "чат джипити", "чатджипити"}));
  EXPECT_EQ(row(rows, "Vue.js").variants, (Strings{"vuejs", "vue js", "vue.js", "вью джейэс", "в'ю джей ес"}));
  EXPECT_EQ(row(rows, "Wi-Fi").variants, (Strings{"wi-fi", "wifi", "wi fi", "вайфай", "вай фай", "вайфая", "вайфаю",
                                                  "вайфае", "вайфаем", "вайфаї"}));
  EXPECT_EQ(row(rows, "App Store").variants, (Strings{"app store", "appstore", "апстор", "апсторе", "апстора",
                                                      "апсторі", "эпстор", "эп стор", "ап стор", "апп стор"}));
  // The bare "редис" is absent; it is also the everyday Russian word for radish, and only the
  // longer phrases stand for the brand.
  EXPECT_EQ(row(rows, "Redis").variants, (Strings{"redis cache", "редис бд", "редис кэш"}));
  EXPECT_EQ(row(rows, "Booking.com").variants, (Strings{"booking.com", "букинг ком", "букінг ком"}));

  // Word fixes correct ordinary words rather than brands, and they are listed here in their source
  // order, which differs from their order in the set below.
  std::vector<WordFix> fixes = builtin_word_fixes();
  ASSERT_EQ(fixes.size(), 4u);
  EXPECT_EQ(fixes[0].variant, "диплой");
  EXPECT_EQ(fixes[0].canonical, "деплой");
  EXPECT_EQ(fixes[1].variant, "диплоя");
  EXPECT_EQ(fixes[1].canonical, "деплоя");
  EXPECT_EQ(fixes[2].variant, "диплоить");
  EXPECT_EQ(fixes[2].canonical, "деплоить");
  EXPECT_EQ(fixes[3].variant, "лати");
  EXPECT_EQ(fixes[3].canonical, "латте");
}

TEST(BrandSet, LongestVariantsFirstAndWordFixesLast) {
  const BrandSet& set = brand_set();
  // One entry per variant, not per brand: 1600 brand variants plus 4 word fixes.
  ASSERT_EQ(set.entries.size(), 1604u);
  // The fixes are ordered by length among themselves: диплоить has 8 letters, диплой and диплоя 6
  // each, лати 4. They stay behind the brands even so; sorted as one list, диплоить would come
  // ahead of докер with 5.
  EXPECT_EQ(set.entries[1600].canonical, "деплоить");
  EXPECT_EQ(set.entries[1601].canonical, "деплой");
  EXPECT_EQ(set.entries[1602].canonical, "деплоя");
  EXPECT_EQ(set.entries[1603].canonical, "латте");
  EXPECT_EQ(set.entries[0].canonical, "Amazon Web Services");  // the longest variant
}

}  // namespace
}  // namespace ravlen::text
