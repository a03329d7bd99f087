// The pieces of the Google callback without sockets: the request line, the
// query, the error code, the head's bounds, the answers and the pages.
#include <gtest/gtest.h>

#include "account/google.h"

namespace ravlen::google {
namespace {

TEST(GoogleRequestTest, RequestLineSplitsMethodPathAndQuery) {
  struct Case {
    std::string head;
    RequestLine line;
  };
  // The cuts fall at the first line feed, then at single spaces, then at the first question mark.
  // So a bare "\n" ends the line and hides "?x", a doubled space leaves an empty path, and a
  // second "?" stays in the query. With no space after the method the carriage return stays on it,
  // giving "GET\r". Bytes that are not UTF-8 come back as U+FFFD.
  const Case cases[] = {
      {"GET /callback?app_state=s&grant=g HTTP/1.1\r\nHost: x\r\n\r\n", {"GET", "/callback", "app_state=s&grant=g"}},
      {"GET /callback HTTP/1.1\r\n\r\n", {"GET", "/callback", ""}},
      {"GET /callback?a?b HTTP/1.1\r\n\r\n", {"GET", "/callback", "a?b"}},
      {"POST /callback?x=1 HTTP/1.1\r\n", {"POST", "/callback", "x=1"}},
      {"GET\r\n\r\n", {"GET\r", "", ""}},
      {"GET", {"GET", "", ""}},
      {"", {"", "", ""}},
      {"GET /callback\n?x HTTP/1.1", {"GET", "/callback", ""}},
      {"GET  /callback HTTP/1.1", {"GET", "", ""}},
      {"GET /cal\xfflback HTTP/1.1", {"GET", "/cal\xef\xbf\xbdlback", ""}},
  };
  for (const auto& c : cases) {
    RequestLine got = parse_request_line(c.head);
    EXPECT_EQ(got.method, c.line.method) << c.head;
    EXPECT_EQ(got.path, c.line.path) << c.head;
    EXPECT_EQ(got.query, c.line.query) << c.head;
  }
}

TEST(GoogleRequestTest, QueryComponentsAreDecoded) {
  // An escape that is cut short or not hexadecimal stays as written: "%41%2" gives "A" and then
  // the literal "%2". A plus sign turns into a space but "%2B" into a plus, so decoded output must
  // not go through the plus rule again.
  const std::pair<const char*, const char*> decoded[] = {
      {"%41%2", "A%2"}, {"a+b", "a b"}, {"%c3%A9", "é"}, {"%zz%4", "%zz%4"}, {"100%", "100%"},
      {"%ff", "\xef\xbf\xbd"}, {"%2B", "+"}, {"", ""},
  };
  for (const auto& [in, out] : decoded) EXPECT_EQ(percent_decode(in), out) << in;

  // Empty parts between ampersands give no pair, a name without "=" gets an empty value, and only
  // the first "=" splits, so "error=x=y" keeps "x=y". Repeated names stay in their order.
  QueryPairs pairs = parse_query("&app_state=a%2Bb&&grant&error=x=y&app_state=second&");
  EXPECT_EQ(pairs, (QueryPairs{{"app_state", "a+b"}, {"grant", ""}, {"error", "x=y"}, {"app_state", "second"}}));
  // Of two pairs with the same name the first one wins, so the later "second" cannot replace it.
  EXPECT_EQ(query_value(pairs, "app_state"), "a+b");
  EXPECT_EQ(query_value(pairs, "grant"), "");
  // A missing name is nullopt, while "grant" above is present with an empty value; callers can
  // tell the two apart.
  EXPECT_EQ(query_value(pairs, "missing"), std::nullopt);
}

TEST(GoogleRequestTest, ErrorCodesKeepTokenCharactersUpToTheLimit) {
  EXPECT_EQ(keep_token_chars("bad code!", 32), "badcode");
  // Letters, digits and the underscore stay; the hyphen is dropped, not replaced.
  EXPECT_EQ(keep_token_chars("rate_limit-2", 32), "rate_limit2");
  EXPECT_EQ(keep_token_chars(std::string(40, 'a'), 32), std::string(32, 'a'));
  EXPECT_EQ(keep_token_chars("é\n\r<script>", 32), "script");
  EXPECT_EQ(keep_token_chars("", 32), "");
}

TEST(GoogleRequestTest, HeadReaderStopsAtTheEmptyLineOrPastTheLimit) {
  HeadReader complete;
  // The empty line arrives in two pieces: the line end here and the one that starts the next chunk
  // must be recognised together.
  EXPECT_FALSE(complete.add("GET / HTTP/1.1\r\n"));
  EXPECT_TRUE(complete.add("\r\nbody"));
  EXPECT_EQ(complete.room(), 0u);
  // Once done, add() still answers true but stores nothing, as the bytes below show; what came
  // after the empty line in the same chunk is kept.
  EXPECT_TRUE(complete.add("more"));
  EXPECT_EQ(complete.bytes(), "GET / HTTP/1.1\r\n\r\nbody");

  HeadReader endless;
  size_t chunks = 0;
  while (!endless.done()) {
    // With no room the loop would add empty strings for ever, so this has to stop the test.
    ASSERT_GT(endless.room(), 0u);
    EXPECT_LE(endless.room(), kReceiveChunk);
    endless.add(std::string(endless.room(), 'x'));
    ++chunks;
  }
  // Without an empty line the reader is done one byte past the limit, and room() shrinks so that
  // the last chunk lands exactly there.
  EXPECT_EQ(endless.bytes().size(), kHeadLimit + 1);
  EXPECT_EQ(chunks, 8u);
}

TEST(GoogleRequestTest, AnswersHaveTheirExactForm) {
  // The whole text is compared, so header order counts too. Content-Length is the body's size:
  // "Not found" has 9 bytes.
  EXPECT_EQ(response_text(404, "Not Found", "text/plain; charset=utf-8", "Not found"),
            "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 9\r\n"
            "Cache-Control: no-store\r\nReferrer-Policy: no-referrer\r\nConnection: close\r\n\r\nNot found");
}

TEST(GoogleRequestTest, ResultPagesAreExact) {
  const std::string head =
      "<!doctype html><html lang=\"{lang}\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
      "content=\"width=device-width, initial-scale=1\"><title>{title} · Amber Pelican</title><style>"
      "body{font:16px/1.5 system-ui,sans-serif;background:#faf7f0;color:#1d1b16;display:grid;place-items:center;"
      "min-height:90vh;margin:0}main{max-width:28rem;padding:2rem}h1{font-size:1.6rem;margin:0 0 .5rem}"
      "</style></head><body><main><h1>{title}</h1><p>{message}</p></main></body></html>";
  auto page = [&](const std::string& lang, const std::string& title, const std::string& message) {
    std::string out = head;
    // Each pass replaces the first match still left, so "{title}" is listed twice: once for the
    // title element and once for the heading. A placeholder missing from the template makes
    // replace() throw.
    for (auto [key, value] : {std::pair{"{lang}", lang}, {"{title}", title}, {"{title}", title}, {"{message}", message}})
      out.replace(out.find(key), std::string_view(key).size(), value);
    return out;
  };
  struct Case {
    const char* lang;
    bool success;
    std::string page;
  };
  // The language code is matched with its case: "RU" is not "ru" and gets the English page.
  const Case cases[] = {
      {"en", true, page("en", "Done", "Google confirmed your sign-in. Go back to Amber Pelican, you can close this tab.")},
      {"ru", true,
       page("ru", "Готово", "Google подтвердил вход. Вернитесь в Amber Pelican, эту вкладку можно закрыть.")},
      {"en", false, page("en", "Sign-in did not finish", "Go back to Amber Pelican: the app says what happened.")},
      {"ru", false, page("ru", "Вход не завершён", "Вернитесь в Amber Pelican: там написано, что случилось.")},
      {"RU", true, page("en", "Done", "Google confirmed your sign-in. Go back to Amber Pelican, you can close this tab.")},
  };
  for (const auto& c : cases) EXPECT_EQ(result_page(c.lang, c.success), c.page) << c.lang << c.success;
}

}  // namespace
}  // namespace ravlen::google
