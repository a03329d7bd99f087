// Report records: JSON form, builders, size bounds, text cutting, error counts.
#include <gtest/gtest.h>

#include <string>

#include "ravlen/diag_contact.h"
#include "ravlen/diag_report.h"
#include "ravlen/files.h"
#include "test_support.h"

namespace ravlen::diag {
namespace {

// Fixed values instead of ReportContext::create, so the expected JSON and stack texts below do not
// depend on the machine running the tests.
ReportContext test_context() {
  ReportContext c;
  c.module_base = 0x55d0c0de0000;
  c.platform = "linux";
  c.app_version = "0.1.20";
  c.os = "Linux 6.1.0-test";
  c.arch = "x86_64";
  c.install_id = "8f14e45f-ceea-467a-9b4e-0123456789ab";
  c.build = "abc1234";
  return c;
}

// The count is in units, not bytes: a two-byte letter repeated five times gives ten bytes.
std::string repeat(std::string_view unit, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += unit;
  return out;
}

// The limit counts characters and includes the ellipsis, so 201 letters cut to 200 become 199
// letters plus the mark. A text that fits exactly is left as it is.
TEST(TruncateChars, CutsToNCharactersWithEllipsis) {
  struct Case {
    std::string text;
    size_t n;
    std::string want;
  } cases[] = {
      {repeat("a", 200), 200, repeat("a", 200)},
      {repeat("a", 201), 200, repeat("a", 199) + "\u2026"},
      {repeat("я", 5), 3, "яя\u2026"},  // two-byte characters are never split
      {"", 0, ""},
      {"abc", 3, "abc"},
  };
  for (const auto& c : cases) EXPECT_EQ(truncate_chars(c.text, c.n), c.want) << c.text.size();
}

TEST(TruncateStack, CutsAtALineBreakAndMarksIt) {
  // 200 lines of 99 bytes and a line feed: 20000 bytes.
  std::string text = repeat(repeat("x", 99) + "\n", 200);
  std::string cut = truncate_stack(text, 16384);
  // The mark takes 12 bytes with its line feed, leaving 16384 - 12 = 16372 for text. The last line
  // feed within that is at offset 16299, and 16299 + 12 = 16311.
  EXPECT_EQ(cut.size(), 16311u);
  EXPECT_EQ(cut, text.substr(0, 16299) + "\n[truncated]");

  EXPECT_EQ(truncate_stack("short", 16384), "short");
  // No line break early enough: the mark alone.
  EXPECT_EQ(truncate_stack(repeat("y", 100), 50), "\n[truncated]");
  // The limit is smaller than the 12-byte mark, which is still returned whole, so the result can
  // be longer than a very small limit.
  EXPECT_EQ(truncate_stack(repeat("y", 100), 5), "\n[truncated]");
  // The cut point moves back to a character boundary before looking for the line break.
  std::string multi = "ab\n" + repeat("ж", 20);
  // 20 - 12 = 8 falls on the second byte of the third letter, so the cut moves back to 7. The last
  // line feed before that is at offset 2, which leaves ab and the mark.
  EXPECT_EQ(truncate_stack(multi, 20), "ab\n[truncated]");
}

// A quote hides everything up to its own closing mark, so the apostrophe inside the double quotes
// does not end the span. An opening quote without a partner hides the rest of the text, which is
// why the apostrophe in can't swallows the words after it.
TEST(ScrubPanicMessage, HidesQuotedSpans) {
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"no quotes here", "no quotes here"},
      {"open \"/home/anna/secret.txt\" failed", "open «…» failed"},
      {"key 'x' and `y` and «z»", "key «…» and «…» and «…»"},
      {"can't open file", "can«…»"},
      {"mixed \"a'b\" end", "mixed «…» end"},
      {"«unclosed", "«…»"},
      {"no account for anna@example.com.", "no account for <email>."},
  };
  for (const auto& c : cases) EXPECT_EQ(scrub_panic_message(c.in), c.want) << c.in;
  std::string long_msg = repeat("m", 300);
  // The limit is 160 characters with the ellipsis included: 159 letters and the mark.
  EXPECT_EQ(scrub_panic_message(long_msg), repeat("m", 159) + "\u2026");
}

// 2000 is a leap year although it is divisible by 100, because it is also divisible by 400. The
// time -1 checks that seconds before 1970 round down to the previous day and not towards zero.
TEST(UtcTimestamp, FormatsCalendarDates) {
  struct Case {
    int64_t t;
    const char* want;
  } cases[] = {{0, "1970-01-01T00:00:00Z"},
               {951782400, "2000-02-29T00:00:00Z"},
               {-1, "1969-12-31T23:59:59Z"},
               {1700000000, "2023-11-14T22:13:20Z"}};
  for (const auto& c : cases) EXPECT_EQ(format_utc_timestamp(c.t), c.want);
}

TEST(InstallId, IsAVersion4Uuid) {
  // The ids are random, so one sample proves little: a random hex digit is a 4 once in 16 tries
  // and one of 8, 9, a, b once in four. Fifty rounds make a lucky pass very unlikely.
  for (int i = 0; i < 50; ++i) {
    std::string id = new_install_id();
    // The size must be checked with ASSERT, since the lines below index up to 19.
    ASSERT_EQ(id.size(), 36u);
    EXPECT_EQ(id[8], '-');
    EXPECT_EQ(id[13], '-');
    EXPECT_EQ(id[14], '4');
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
  }
  EXPECT_NE(new_install_id(), new_install_id());
}

// Compares the whole text, so a moved, added or renamed field fails here. The module base is set
// in the context but has no JSON field of its own.
TEST(ReportJson, KeepsFieldOrderAndLeavesOutEmptyFields) {
  Report r = build_manual_report(test_context(), {}, {}, 1700000000);
  EXPECT_EQ(r.to_json(),
            R"({"v":1,"platform":"linux","app_version":"0.1.20","build":"abc1234","os":"Linux 6.1.0-test",)"
            R"("arch":"x86_64","install_id":"8f14e45f-ceea-467a-9b4e-0123456789ab","kind":"manual",)"
            R"("occurred_at":"2023-11-14T22:13:20Z","signature":"manual report"})");

  ReportContext no_build = test_context();
  no_build.build.reset();
  EXPECT_EQ(build_manual_report(no_build, {}, {}, 0).to_json().find("build"), std::string::npos);
}

TEST(ReportJson, EscapesOnlyWhatJsonNeeds) {
  Report r = new_report(test_context(), "panic", 0);
  r.signature = "q\"b\\s\x01t\tü—";
  std::string json = r.to_json();
  EXPECT_NE(json.find(R"("signature":"q\"b\\s\u0001t\tü—")"), std::string::npos) << json;
}

TEST(ReportJson, ReadsBackWhatItWrites) {
  ErrorCounts counts;
  counts.counts = {{"cloud:busy", 2}, {"other", 1}};
  Report panic = build_panic_report(test_context(), "boom", "amber-pelican+0x10", "ravlen-history", "0: f\n", 5);
  // The crash report goes in as an attachment, so the round trip covers a nested report and the
  // error counts as well as the plain fields.
  Report manual = build_manual_report(test_context(), counts, {panic}, 7);
  auto back = Report::from_json(manual.to_json());
  ASSERT_TRUE(back.ok()) << back.error().text();
  EXPECT_EQ(*back, manual);

  // Reading is lenient about what is there: an unknown key is skipped and a missing field keeps
  // its default, so v reads as 0.
  auto partial = Report::from_json(R"({"kind":"panic","extra":[1,2]})");
  ASSERT_TRUE(partial.ok());
  EXPECT_EQ(partial->v, 0u);
  EXPECT_EQ(partial->kind, "panic");
  EXPECT_FALSE(partial->build.has_value());

  // Reading is strict about form: a repeated key, a wrong type, a top level that is not an object
  // and cut-off text are errors. So is an attachment with attachments of its own, which limits
  // nesting to one level.
  for (const char* bad : {R"({"kind":"a","kind":"b"})", R"({"v":"1"})", "[]", "{", R"({"log_tail":[1]})",
                          R"({"attachments":[{"attachments":[{}]}]})"})
    EXPECT_FALSE(Report::from_json(bad).ok()) << bad;
}

TEST(Builders, PanicReportCarriesThreadLocationAndBase) {
  // The 70-letter thread name is cut to 64 characters, 63 letters and the ellipsis. The quoted
  // path is scrubbed from the message before it enters the signature.
  Report r = build_panic_report(test_context(), "open \"/home/anna/x\"", "amber-pelican+0x1f", repeat("t", 70),
                                "  0: frame\n", 0);
  EXPECT_EQ(r.kind, "panic");
  EXPECT_EQ(r.signature, "panic at amber-pelican+0x1f: open «…»");
  EXPECT_EQ(r.stack, "thread: " + repeat("t", 63) + "\u2026\nlocation: amber-pelican+0x1f\nmodule base: 0x55d0c0de0000\n"
                     "  0: frame\n");
  ReportContext no_base = test_context();
  no_base.module_base.reset();
  // Without a base the line stays and says unknown, so the head of the stack keeps its three
  // lines.
  EXPECT_NE(build_panic_report(no_base, "m", "l", "main", "", 0).stack.find("module base: unknown\n"),
            std::string::npos);
}

TEST(Builders, ProblemReportTrimsAndBoundsItsTexts) {
  // Texts made of nothing but white space trim to empty, and empty fields are left out of the
  // JSON.
  Report blank = build_problem_report(test_context(), "   \n ", "  ", {}, {}, 0);
  std::string json = blank.to_json();
  EXPECT_EQ(json.find("description"), std::string::npos);
  EXPECT_EQ(json.find("contact_email"), std::string::npos);

  Report r = build_problem_report(test_context(), "  " + repeat("d", 4100) + " ", " a@b.cd ", {}, {}, 0);
  // Trimming comes before cutting: the leading spaces do not use up any of the 4000 characters,
  // which are 3999 letters and the ellipsis.
  EXPECT_EQ(r.description, repeat("d", 3999) + "\u2026");
  EXPECT_EQ(r.contact_email, "a@b.cd");

  // 400 lines of 200 bytes: the last 300, then the last 244 (244 * 201 = 49044).
  std::vector<std::string> lines;
  // Each line starts with its index, so the checks below can tell which ones were kept: 400 - 244
  // = 156 is the first. Lines are dropped from the front, and the newest stay.
  for (int i = 0; i < 400; ++i) lines.push_back(fmt::format("{:03d}", i) + repeat("l", 197));
  Report tail = build_problem_report(test_context(), "some problem text", "a@b.cd", lines, {}, 0);
  ASSERT_EQ(tail.log_tail.size(), 244u);
  EXPECT_EQ(tail.log_tail.front().substr(0, 3), "156");
  EXPECT_EQ(tail.log_tail.back().substr(0, 3), "399");
}

TEST(Builders, ErrorReportListsNonZeroCounts) {
  ErrorCounts counts;
  // A bucket with a count of zero must show up neither in the signature nor in the map.
  counts.counts = {{"cloud:busy", 2}, {"model:load", 0}};
  Report r = build_error_report(test_context(), counts, 0);
  EXPECT_EQ(r.signature, "errors: cloud:busy");
  EXPECT_EQ(r.error_counts, (CountMap{{"cloud:busy", 2}}));
  EXPECT_NE(r.to_json().find(R"("error_counts":{"cloud:busy":2})"), std::string::npos);
}

TEST(FinishReport, DropsAttachmentsFromTheEndUntilItFits) {
  std::vector<Report> panics;
  for (int i = 0; i < 6; ++i) {
    Report p = new_report(test_context(), "panic", i);
    p.signature = "panic " + std::to_string(i);
    // Each attachment's stack is cut to 16384 bytes first; the description
    // (not cut per attachment) makes each one about 60 KB.
    p.stack = repeat(repeat("s", 99) + "\n", 300);
    p.description = repeat("d", 60000);
    panics.push_back(p);
  }
  // With its stack cut, each attachment is about 76 KB of JSON. Three would come to some 230 KB,
  // over the limit of 204800 bytes, while two fit at about 153 KB.
  Report r = build_manual_report(test_context(), {}, panics, 0);
  ASSERT_EQ(r.attachments.size(), 2u);  // 5 taken, then cut until <= 204800 bytes
  EXPECT_LE(r.to_json().size(), kMaxReportBytes);
  EXPECT_EQ(r.attachments[1].signature, "panic 1");
  EXPECT_EQ(r.attachments[0].stack.size(), 16311u);
  // Dropping attachments was enough here, so the signature is not shortened.
  EXPECT_EQ(r.signature, "manual report");
}

TEST(FinishReport, CutsAnOversizedStackToFit) {
  // A line feed takes two bytes in JSON, so each 80-byte line grows to 81. The limit is therefore
  // checked on the JSON text and not on the length of the stack.
  std::string backtrace = repeat(repeat("f", 79) + "\n", 5000);  // 400 KB
  Report r = build_panic_report(test_context(), "m", "loc", "main", backtrace, 0);
  size_t len = r.to_json().size();
  EXPECT_LE(len, kMaxReportBytes);
  EXPECT_GT(len, 190000u);  // cut to fit, not emptied
  EXPECT_TRUE(r.stack.ends_with("\n[truncated]"));

  // With no stack to cut, the signature is shortened and the report kept.
  Report big = new_report(test_context(), "user_report", 0);
  big.signature = repeat("g", 100);
  // The description alone is longer than the size limit, which drives finish_report on to the
  // signature: 100 letters become 39 and the ellipsis.
  big.description = repeat("d", 300000);
  big = finish_report(big);
  EXPECT_EQ(big.signature, repeat("g", 39) + "\u2026");
}

// A key must match a known one exactly: case and surrounding spaces count, and a known key with
// more text after it, such as model:download:space, falls into other.
TEST(ErrorCounts, BucketsKnownKeysAndOther) {
  struct Case {
    const char* key;
    const char* bucket;
  } cases[] = {{"cloud:busy", "cloud:busy"},   {"paste:input", "paste:input"}, {"cloud:in_use", "other"},
               {"Cloud:busy", "other"},         {" cloud:busy", "other"},       {"cloud:busy ", "other"},
               {"model:download:space", "other"}, {"model:download", "model:download"}};
  for (const auto& c : cases) EXPECT_EQ(error_bucket(c.key), c.bucket) << c.key;

  ErrorCounts counts;
  // Unknown keys are added up under other, so two calls give 2. The JSON lists buckets in key
  // order, not in the order they were recorded.
  counts.record("cloud:in_use");
  counts.record("cloud:in_use");
  counts.record("cloud:busy");
  EXPECT_EQ(error_counts_json(counts), R"({"counts":{"cloud:busy":1,"other":2},"last_sent":0})");
}

// An expected value of {} means no counts and a last_sent of 0. One bad part discards the whole
// file: the repeated key does not keep the first map, and text after the closing brace spoils the
// rest. Unknown keys and missing fields are accepted.
TEST(ErrorCountsFile, ReadsStrictlyAndFallsBackToEmpty) {
  testing::TempDir dir;
  fs::path path = dir / "errors.json";
  struct Case {
    const char* text;
    ErrorCounts want;
  } cases[] = {
      {R"({"counts":{"cloud:busy":2},"last_sent":5})", {{{"cloud:busy", 2}}, 5}},
      {R"({"counts":{"other":1}})", {{{"other", 1}}, 0}},
      {R"({"last_sent":9,"extra":true})", {{}, 9}},
      {R"({"counts":{"a":1},"counts":{"b":2}})", {}},
      {R"({"counts":{"a":1}} x)", {}},
      {"not json", {}},
      {R"({"counts":{"a":-1}})", {}},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(files::write_atomic(path, c.text).ok());
    EXPECT_EQ(load_error_counts(path), c.want) << c.text;
  }
  EXPECT_EQ(load_error_counts(dir / "missing.json"), ErrorCounts{});
}

TEST(ErrorCountsFile, SavesThroughTheTmpSiblingAndCreatesTheFolder) {
  testing::TempDir dir;
  fs::path path = dir / "a" / "b" / "errors.json";
  ErrorCounts counts{{{"cloud:busy", 1}}, 0};
  ASSERT_TRUE(files::create_dirs(path.parent_path()).ok());
  // Stands for a save that was broken off: the next save must replace the leftover and leave no
  // .tmp file behind.
  ASSERT_TRUE(files::write_atomic(dir / "a" / "b" / "errors.tmp", "leftover").ok());
  ASSERT_TRUE(save_error_counts(counts, path).ok());
  EXPECT_EQ(*files::read_file(path, 1 << 20), R"({"counts":{"cloud:busy":1},"last_sent":0})");
  EXPECT_FALSE(fs::exists(dir / "a" / "b" / "errors.tmp"));

  // This time the folder has not been made beforehand, so the save has to create it.
  fs::path fresh = dir / "new" / "errors.json";
  ASSERT_TRUE(save_error_counts(counts, fresh).ok());
  EXPECT_EQ(load_error_counts(fresh), counts);
}

// White space around the address is trimmed, but inside it is refused, the no-break space
// included. The part before the @ may have 64 bytes and the whole address 254: 2 + 248 + 4 = 254
// passes and one more fails. The last label needs at least two ASCII letters.
TEST(ContactEmail, AcceptsPlausibleAddressesOnly) {
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {"anna@example.com", true},
      {"  anna@example.com \t", true},
      {"an na@example.com", false},
      {"anna@ex@ample.com", false},
      {"anna@example", false},
      {"anna@.example.com", false},
      {"anna@example.com.", false},
      {"anna@example.c", false},
      {"anna@example.c0m", false},
      {"anna@example.123", false},
      {"@example.com", false},
      {"anna(x)@example.com", false},
      {"anna@exa;mple.com", false},
      {repeat("a", 64) + "@example.com", true},
      {repeat("a", 65) + "@example.com", false},
      {"a@" + repeat("b", 248) + ".com", true},  // 254 bytes
      {"a@" + repeat("b", 249) + ".com", false},
      {"anna\u00a0x@example.com", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_contact_email(c.text), c.ok) << c.text;
  EXPECT_TRUE(is_letters_label("ru"));
  EXPECT_FALSE(is_letters_label("r"));
  // Two letters, but not ASCII ones, so the label is refused.
  EXPECT_FALSE(is_letters_label("рф"));
}

TEST(ReportContext, UsesTheLinuxValues) {
  // Must be in place before create runs, which takes the system release from it. An empty build
  // string becomes no build at all.
  testing::FakePlatform platform;
  ReportContext c = ReportContext::create("0.1.20", std::string(), "id-1");
  EXPECT_EQ(c.platform, "linux");
  EXPECT_EQ(c.os, "Linux 6.1.0-test");
  EXPECT_FALSE(c.build.has_value());
  EXPECT_TRUE(c.module_base.has_value());
  platform.sysinfo.release.clear();
  // With an empty release the name stands alone, without a trailing space.
  EXPECT_EQ(ReportContext::create("0.1.20", "abc1234", "").os, "Linux");
}

}  // namespace
}  // namespace ravlen::diag
