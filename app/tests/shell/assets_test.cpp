/*
 * Checks the files built into the program, how requests for them are answered, and the
 * application's identity, version and access rules. Expected bodies and script hashes are worked
 * out from the files on disk, then compared with what the asset table and serve_asset_request give
 * back. A small test page serves the path and policy rules, while the program's own table is
 * compared with the ui and font sources. The AppConfig tests pin configured values, so a change of
 * version, endpoints or description has to be made here as well.
 */
#include "shell/assets.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>

#include "shell/app_config.h"
#include "shell/app_context.h"
#include "ravlen/files.h"

namespace ravlen::testing {
// Holds the files of RAVLEN_TEST_PAGE_DIR. It is declared outside the unnamed namespace below,
// since a declaration in there would name a different function.
const AssetTable& page_assets();
}

namespace ravlen {
namespace {

// Reads at most 16 MiB. A failed read marks the test as failed and gives an empty string, so the
// caller still runs on.
std::string page_file(const std::string& name) {
  auto text = files::read_file(std::string(RAVLEN_TEST_PAGE_DIR) + "/" + name, 1 << 24);
  EXPECT_TRUE(text.ok());
  return text ? *text : std::string();
}

// Builds a policy source on its own, apart from the table's code. The 32-byte digest becomes 44
// base64 characters, and EVP_EncodeBlock ends them with a zero byte, so the 64-byte buffer is
// large enough.
std::string sha256_source(const std::string& data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  unsigned char b64[64] = {};
  EVP_EncodeBlock(b64, digest, sizeof digest);
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64)) + "'";
}

TEST(Assets, TableDecodesEveryFileAndHashesTheScript) {
  const AssetTable& table = testing::page_assets();
  for (const char* name : {"index.html", "app.js", "style.css"})
    EXPECT_EQ(table.get(std::string("/") + name), page_file(name)) << name;
  EXPECT_FALSE(table.get("/missing.js"));
  EXPECT_FALSE(table.get("app.js"));  // keys start with "/"
  auto sources = table.hash_sources("/index.html");
  ASSERT_EQ(sources.size(), 1u);
  EXPECT_EQ(sources[0].kind, HashKind::Script);
  EXPECT_EQ(sources[0].source, sha256_source(page_file("app.js")));
  // 8 characters of opening quote and "sha256-", 44 of base64 and the closing quote make 53.
  EXPECT_EQ(sources[0].source.size(), 53u);
}

TEST(Assets, PolicyAddsTheScriptDirectiveAndLeavesStylesAlone) {
  const AssetTable& table = testing::page_assets();
  std::string hash = table.hash_sources("/index.html")[0].source;
  // The base policy has no script-src, so the directive is appended at the end with 'self' before
  // the hash. The test page has no style hash, so style-src stays as it was.
  EXPECT_EQ(assets::content_security_policy(table, "/index.html"),
            "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; connect-src 'none'; "
            "script-src 'self' " + hash);
  // The second argument holds hashes for every page, the third those of single pages. The style
  // hash joins the existing style-src, and in script-src the common hash 'sha256-a' comes before
  // the page's 'sha256-b'.
  AssetTable styled({}, {{HashKind::Style, "'sha256-s'"}, {HashKind::Script, "'sha256-a'"}},
                    {{"/p.html", {{HashKind::Script, "'sha256-b'"}}}});
  EXPECT_EQ(assets::content_security_policy(styled, "/p.html"),
            "default-src 'self'; style-src 'self' 'unsafe-inline' 'sha256-s'; img-src 'self' data:; "
            "connect-src 'none'; script-src 'self' 'sha256-a' 'sha256-b'");
}

TEST(Assets, RequestsAreAnsweredByThePathRules) {
  const AssetTable& table = testing::page_assets();
  const std::string index = page_file("index.html");
  struct Case {
    const char* path;
    const char* key;
  };
  // Unknown paths fall back to the index page, as do a bad escape (%zz), a path with ".." and an
  // encoded zero byte. Query and fragment are cut off, %61 is decoded to "a", and a missing
  // leading slash is added, although the table itself insists on it.
  const Case cases[] = {
      {"/", "/index.html"},          {"", "/index.html"},           {"/index.html", "/index.html"},
      {"/settings", "/index.html"},  {"/app.js", "/app.js"},        {"/app.js?v=2#x", "/app.js"},
      {"/%61pp.js", "/app.js"},      {"/style.css", "/style.css"},  {"/%zz", "/index.html"},
      {"/../app.js", "/index.html"}, {"/app.js%00", "/index.html"}, {"style.css", "/style.css"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = assets::serve_asset_request(table, c.path);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, *table.get(c.key));
    EXPECT_EQ(r.content_type, assets::content_type_for(c.key));
    // Only the HTML page carries a policy; scripts and styles go out without one.
    EXPECT_EQ(r.content_security_policy.has_value(), std::string(c.key) == "/index.html");
  }
  EXPECT_EQ(assets::serve_asset_request(table, "/").content_type, "text/html");
  EXPECT_EQ(assets::serve_asset_request(table, "/app.js").content_type, "text/javascript");
  // The fallback needs an index page: with none in the table the answer is 404.
  AssetTable empty({}, {}, {});
  EXPECT_EQ(assets::serve_asset_request(empty, "/").status, 404);
}

TEST(Assets, ContentTypes) {
  EXPECT_EQ(assets::content_type_for("/i18n.json"), "application/json");
  EXPECT_EQ(assets::content_type_for("/fonts/golos-latin.woff2"), "application/font-woff");
  EXPECT_EQ(assets::content_type_for("/style.css"), "text/css");
}

TEST(Assets, ProgramTableCarriesThePageTheStringTableAndTheFonts) {
  const AssetTable& table = assets::app_assets();
  const std::string ui = std::string(RAVLEN_SOURCE_DIR) + "/ui/";
  const std::string fonts = std::string(RAVLEN_SOURCE_DIR) + "/third_party/npm/golos-text/files/";
  const std::pair<const char*, std::string> files[] = {
      {"/index.html", ui + "index.html"},
      {"/app.js", ui + "app.js"},
      {"/style.css", ui + "style.css"},
      {"/i18n.json", ui + "i18n.json"},
      {"/fonts/golos-latin.woff2", fonts + "golos-text-latin-wght-normal.woff2"},
      {"/fonts/golos-cyrillic.woff2", fonts + "golos-text-cyrillic-wght-normal.woff2"},
  };
  std::vector<std::string> keys = table.keys();
  // Sorted first, so the test does not depend on the order in which keys() lists them.
  std::sort(keys.begin(), keys.end());
  // The list is exact: a file added to the program's table must be added here and to the pairs
  // above.
  EXPECT_EQ(keys, (std::vector<std::string>{"/app.js", "/fonts/golos-cyrillic.woff2", "/fonts/golos-latin.woff2",
                                            "/i18n.json", "/index.html", "/style.css"}));
  for (const auto& [key, file] : files) {
    SCOPED_TRACE(key);
    auto raw = files::read_file(file, 1 << 24);
    ASSERT_TRUE(raw.ok());
    auto served = assets::serve_asset_request(table, key);
    EXPECT_EQ(served.body, *raw);
    EXPECT_EQ(served.content_type, assets::content_type_for(key));
  }
  // The loop above would accept a replaced font, as it compares with the source file; the fixed
  // sizes make such a change show.
  EXPECT_EQ(table.get("/fonts/golos-latin.woff2")->size(), 37916u);
  EXPECT_EQ(table.get("/fonts/golos-cyrillic.woff2")->size(), 22032u);
  EXPECT_EQ(table.hash_sources("/index.html")[0].source, sha256_source(*files::read_file(ui + "app.js", 1 << 24)));
}

TEST(AppConfig, IdentityAndUpdaterSettings) {
  AppContext ctx = main::build_app_context(assets::app_assets());
  EXPECT_EQ(ctx.config.product_name, "Amber Pelican");
  EXPECT_EQ(ctx.config.main_executable, "amber-pelican");
  EXPECT_EQ(ctx.config.version, "0.1.20");
  EXPECT_EQ(ctx.config.identifier, "com.hollin.amberpelican.desktop");
  EXPECT_EQ(ctx.identity.version.to_string(), "0.1.20");
  EXPECT_EQ(ctx.identity.description.size(), 88u);
  EXPECT_EQ(ctx.identity.authors, "");
  EXPECT_EQ(ctx.config.icons[3], "icons/icon.png");
  const json::Json& updater = ctx.config.plugins["updater"];
  EXPECT_EQ(ctx.config.plugins.size(), 1u);
  ASSERT_EQ(updater["endpoints"].size(), 2u);
  std::string first = updater["endpoints"][0], second = updater["endpoints"][1];
  // rfind with position 0 tests for a prefix. The placeholders in double braces must still be
  // unfilled in the configuration.
  for (const std::string& url : {first, second}) {
    EXPECT_EQ(url.rfind("https://", 0), 0u) << url;
    EXPECT_TRUE(url.ends_with("/updates/desktop/{{target}}-{{arch}}.json")) << url;
  }
  EXPECT_NE(first, second);
  EXPECT_EQ(updater["pubkey"].get<std::string>().size(), 152u);
  EXPECT_EQ(updater["windows"], (json::Json{{"installMode", "passive"}}));
}

TEST(AppConfig, VersionsCompareAsSemanticVersions) {
  auto v = [](const char* s) { return *SemVer::parse(s); };
  // Parts compare as numbers: 9 is below 20, where a comparison of text would put "0.1.9" last.
  EXPECT_LT(v("0.1.9"), v("0.1.20"));
  EXPECT_LT(v("0.1.20"), v("0.1.21"));
  EXPECT_LT(v("1.0.0-alpha"), v("1.0.0"));
  // Numeric pre-release parts compare as numbers too, so 2 comes before 10; on the next line a
  // numeric part ranks below a word.
  EXPECT_LT(v("1.0.0-alpha.2"), v("1.0.0-alpha.10"));
  EXPECT_LT(v("1.0.0-2"), v("1.0.0-beta"));
  // Build metadata takes no part in the comparison.
  EXPECT_EQ(v("1.2.3+build.5"), v("1.2.3"));
  // Wrong number of parts, a leading zero, letters, and empty parts after "-" or "+" are refused.
  for (const char* bad : {"0.1", "0.1.20.0", "01.1.2", "a.b.c", "1.2.3-", "1.2.3+", "1.2.3-a..b", ""})
    EXPECT_FALSE(SemVer::parse(bad).ok()) << bad;
}

TEST(AppConfig, AccessListLetsOnlyTheMainWindowListen) {
  AccessList list = AccessList::bridge_default();
  // Command, window and the third argument must all fit: changing any one of them in the lines
  // below turns the answer to no.
  EXPECT_TRUE(list.check("event:listen", "main", true));
  EXPECT_FALSE(list.check("event:listen", "other", true));
  EXPECT_FALSE(list.check("event:listen", "main", false));
  EXPECT_FALSE(list.check("event:emit", "main", true));
  EXPECT_FALSE(list.check("updater:check", "main", true));
  // A denial wins over the default grant, and "ma*" covers "main" as a pattern.
  list.denied["event:listen"] = {AccessGrant{true, {"ma*"}}};
  EXPECT_FALSE(list.check("event:listen", "main", true));
}

}  // namespace
}  // namespace ravlen
