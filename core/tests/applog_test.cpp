// The application log: the ring of lines, cutting, stamping and masking.
#include <gtest/gtest.h>

#include "ravlen/applog.h"
#include "ravlen/log.h"
#include "test_support.h"

namespace ravlen::applog {
namespace {

using std::chrono::system_clock;

// The stamp, as in 2023-11-14T22:13:20Z, has 20 characters and a space follows. substr throws if a
// line is shorter than 21.
std::string stamp_free(const std::string& line) { return line.substr(21); }

// The ring is shared by the whole process, so it is emptied on both sides of each test to keep
// lines from leaking into others.
class AppLogTest : public ::testing::Test {
 protected:
  void SetUp() override { clear_for_tests(); }
  void TearDown() override { clear_for_tests(); }
};

TEST_F(AppLogTest, KeepsTheLast300LinesOldestFirst) {
  for (int i = 1; i <= 301; ++i) push("ravlen: line " + std::to_string(i));
  auto lines = snapshot();
  ASSERT_EQ(lines.size(), 300u);
  EXPECT_EQ(stamp_free(lines.front()), "ravlen: line 2");
  EXPECT_EQ(stamp_free(lines.back()), "ravlen: line 301");
}

// Each "ж" takes two UTF-8 bytes, so 500 of them are 1000 bytes and must stay whole. With one
// character more, the first 500 are kept and an ellipsis is added.
TEST_F(AppLogTest, CutsTo500CharactersNotBytes) {
  struct Case {
    std::string text;
    std::string stored;
  };
  std::string a500(500, 'a'), cyr500;
  for (int i = 0; i < 500; ++i) cyr500 += "ж";
  Case cases[] = {
      {a500, a500},
      {a500 + "b", a500 + "\u2026"},
      {cyr500, cyr500},
      {cyr500 + "ж", cyr500 + "\u2026"},
      {"", ""},
  };
  for (const auto& c : cases) {
    clear_for_tests();
    push(c.text);
    auto lines = snapshot();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(stamp_free(lines[0]), c.stored) << c.text.size();
  }
}

// The fraction .999 is cut and not rounded up, so the second stays at 20.
TEST_F(AppLogTest, StampsUtcAndClampsTimesBefore1970) {
  push_at("x", system_clock::time_point(std::chrono::seconds(1700000000) + std::chrono::milliseconds(999)));
  push_at("y", system_clock::time_point(std::chrono::seconds(-5)));
  auto lines = snapshot();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "2023-11-14T22:13:20Z x");
  EXPECT_EQ(lines[1], "1970-01-01T00:00:00Z y");
}

TEST_F(AppLogTest, LogWritesTheSameTextToTheRing) {
  log("ravlen: hotkey set to AltGr");
  auto lines = snapshot();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(stamp_free(lines[0]), "ravlen: hotkey set to AltGr");
}

// Masking happens when the ring is read: changing the folder changes how the same stored line
// comes back.
TEST_F(AppLogTest, SnapshotMasksTheProfileFolderButNotTheRing) {
  testing::FakePlatform platform;
  platform.folders.profile = "/home/anna";
  push("ravlen: model at /home/anna/.local and /home/anna/x, not /HOME/anna");
  auto lines = snapshot();
  EXPECT_EQ(stamp_free(lines[0]), "ravlen: model at ~/.local and ~/x, not /HOME/anna");
  platform.folders.profile.reset();
  EXPECT_EQ(stamp_free(snapshot()[0]), "ravlen: model at /home/anna/.local and /home/anna/x, not /HOME/anna");
  platform.folders.profile = "/";  // one byte: not used
  EXPECT_EQ(stamp_free(snapshot()[0]), "ravlen: model at /home/anna/.local and /home/anna/x, not /HOME/anna");
}

// The domain needs a dot, though not at its start, and something must precede the @. Surrounding
// punctuation stays, but "mailto:" goes with the address. A no-break space separates words too.
TEST(ScrubEmails, Table) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"mail anna@example.com, then", "mail <email>, then"},
      {"(anna@example.com).", "(<email>)."},
      {"<anna@example.com>", "<<email>>"},
      {"@example.com", "@example.com"},
      {"anna@localhost", "anna@localhost"},
      {"anna@.example.com", "anna@.example.com"},
      {"mailto:anna@example.com;", "<email>;"},
      {"a@b@c.d", "<email>"},
      {"x anna@example.com\u00a0y", "x <email>\u00a0y"},
      {"ends with a@b.c", "ends with <email>"},
      {"", ""},
      {"no address here.", "no address here."},
      {"\"anna@example.com\"", "\"<email>\""},
  };
  for (const auto& c : cases) EXPECT_EQ(scrub_emails(c.in), c.out) << c.in;
}

// A token keeps the separator that ends it, so joining the tokens gives back the line exactly.
TEST(ScrubEmails, TokensKeepSeparatorsAndJoinBack) {
  auto t = log_tokens("a, b;;c");
  std::vector<std::string_view> want = {"a,", " ", "b;", ";", "c"};
  EXPECT_EQ(t, want);
  EXPECT_EQ(trim_token_punctuation("x@y.z).: "), "x@y.z");
  EXPECT_EQ(trim_token_punctuation("..."), "");
  EXPECT_EQ(anonymise_line("/p/a x@y.zz", "/p"), "~/a <email>");
}

}  // namespace
}  // namespace ravlen::applog
