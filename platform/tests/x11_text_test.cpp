// Conversions of the X11 clipboard and the accessibility helper's answers.
#include <gtest/gtest.h>

#include "atspi_focus.h"
#include "x11_clipboard.h"

namespace ravlen::platform::os {
namespace {

TEST(ClipboardText, Latin1AndUtf16) {
  EXPECT_EQ(latin1_to_utf8("caf\xe9"), "café");
  EXPECT_EQ(utf8_to_latin1("café"), "caf\xe9");
  // U+2713 lies above U+00FF, so the whole conversion gives nullopt instead of a substitute
  // character.
  EXPECT_EQ(utf8_to_latin1("✓"), std::nullopt);
  // BOM, "a", "ä", U+1F600 as a surrogate pair, a lone surrogate.
  std::string u16("\xff\xfe" "a\0" "\xe4\0" "\x3d\xd8\x00\xde" "\x00\xd8", 12);
  // The BOM leaves no character behind. The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
  // 0x1F600, and the unpaired D800 at the end becomes U+FFFD.
  EXPECT_EQ(utf16le_to_utf8(u16), "aä\U0001F600\uFFFD");
}

TEST(ClipboardText, TextOffersKeepLatin1OnlyWhenLossless) {
  auto names = [](const std::vector<ClipboardOffer>& offers) {
    std::vector<std::string> out;
    for (const auto& o : offers) out.push_back(o.target);
    return out;
  };
  EXPECT_EQ(names(text_offers("abc")),
            (std::vector<std::string>{"UTF8_STRING", "text/plain;charset=utf-8", "TEXT", "STRING"}));
  // The check mark has no Latin-1 form, so STRING is not offered. The vectors compare in order, so
  // the order of the targets counts too.
  EXPECT_EQ(names(text_offers("✓ ok")), (std::vector<std::string>{"UTF8_STRING", "text/plain;charset=utf-8", "TEXT"}));
}

TEST(ClipboardFiles, UrisRoundTrip) {
  const std::vector<std::string> paths = {"/home/u/a b.txt", "/tmp/ü%#?.png", "/x"};
  std::string list;
  for (const auto& p : paths) list += file_uri(p) + "\r\n";
  EXPECT_EQ(file_uri("/home/u/a b.txt"), "file:///home/u/a%20b.txt");
  // The second path holds a literal percent sign, which must be escaped for decoding to give it
  // back.
  EXPECT_EQ(parse_uri_list(list), paths);

  struct Case {
    const char* uri;
    std::optional<std::string> path;
  };
  // An escaped slash decodes to a plain one. A host other than localhost, a malformed or cut-off
  // escape and an encoded NUL each give no path.
  const Case cases[] = {
      {"file:///a/b", "/a/b"},
      {"file://localhost/a%2Fb", "/a/b"},
      {"file://otherhost/a", std::nullopt},
      {"https://example.org/a", std::nullopt},
      {"file:///bad%zz", std::nullopt},
      {"file:///cut%2", std::nullopt},
      {"file:///nul%00x", std::nullopt},
      {"file:", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(path_from_uri(c.uri), c.path) << c.uri;
  // Entries that give no path are skipped without losing the rest; bare LF endings and an
  // unterminated last line are accepted.
  EXPECT_EQ(parse_uri_list("# comment\nfile:///a\n\nhttp://x/y\nfile:///b"), (std::vector<std::string>{"/a", "/b"}));
}

TEST(AccessibilityHelper, ProbeAnswers) {
  // The first digit is the password flag, the second the edit flag.
  auto gtk = parse_probe_answer("element 1 1 GTK");
  ASSERT_TRUE(gtk.ok());
  EXPECT_TRUE(gtk->password);
  EXPECT_TRUE(gtk->edit);
  EXPECT_EQ(gtk->toolkit, "GTK");
  auto page = parse_probe_answer("element 0 0 Chromium");
  ASSERT_TRUE(page.ok());
  EXPECT_FALSE(page->password);
  EXPECT_FALSE(page->edit);
  EXPECT_EQ(page->toolkit, "Chromium");
  // The toolkit may be empty after the last space, but "element" without its flags is an error.
  auto bare = parse_probe_answer("element 0 1 ");
  ASSERT_TRUE(bare.ok());
  EXPECT_EQ(bare->toolkit, "");
  EXPECT_FALSE(parse_probe_answer("none").ok());
  EXPECT_FALSE(parse_probe_answer("garbage").ok());
  EXPECT_FALSE(parse_probe_answer("element").ok());
}

}  // namespace
}  // namespace ravlen::platform::os
