// The diagnostics state: the counters' save rule on a fake clock, notes and the form flags.
#include <gtest/gtest.h>

#include "diag/diag.h"
#include "diag/diag_workers.h"
#include "ravlen/files.h"
#include "test_support.h"

namespace ravlen {
namespace {

diag::ReportContext context() { return diag::ReportContext::create("0.1.20", "abc1234", "install-1"); }

// The placeholder keeps a file that cannot be read distinct from an empty one.
std::string file_text(const fs::path& p) { return files::read_file(p, 1 << 24).value_or("<missing>"); }

class DiagCounts : public ::testing::Test {
 protected:
  // Order matters: reports is built from platform.dir, and scoped has to release the fake clock
  // before the clock is destroyed.
  testing::FakePlatform platform;
  FakeClock fake;
  ScopedClock scoped{fake};
  fs::path reports = platform.dir / "reports";
  fs::path file = reports / "errors.json";
};

TEST_F(DiagCounts, FirstCountIsWrittenAtOnceThenAtMostEveryThirtySeconds) {
  Diag d(context(), reports);
  d.count_error("cloud:busy");
  EXPECT_EQ(file_text(file), R"({"counts":{"cloud:busy":1},"last_sent":0})");
  // Only 10 s after the first write, so the next count stays in memory and marks the state dirty.
  fake.advance(10s);
  d.count_error("cloud:in_use");
  EXPECT_EQ(file_text(file), R"({"counts":{"cloud:busy":1},"last_sent":0})");
  EXPECT_TRUE(d.state.lock()->dirty);
  // 10 s and 20 s make exactly 30 s since the write, which is already enough. This save also
  // carries the count held back earlier, hence 2.
  fake.advance(20s);
  // This name does not get an entry of its own; it is counted under "other".
  d.count_error("cloud:in_use");
  EXPECT_EQ(file_text(file), R"({"counts":{"cloud:busy":1,"other":2},"last_sent":0})");
  EXPECT_FALSE(d.state.lock()->dirty);
  EXPECT_EQ(d.snapshot_counts().counts, (diag::CountMap{{"cloud:busy", 1}, {"other", 2}}));
}

TEST_F(DiagCounts, SaveIfDirtyWritesOnlyUnsavedCounts) {
  Diag d(context(), reports);
  d.count_error("paste:input");
  // Inside the 30 s window, so the second count reaches the disk only through save_if_dirty.
  fake.advance(5s);
  d.count_error("paste:input");
  d.save_if_dirty();
  EXPECT_EQ(file_text(file), R"({"counts":{"paste:input":2},"last_sent":0})");
  // With the file removed, any further write would show up as the file coming back.
  fs::remove(file);
  d.save_if_dirty();  // nothing changed since the last write
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(DiagCounts, LoadsTheCountersOfTheLastRun) {
  ASSERT_TRUE(files::create_dirs(reports).ok());
  ASSERT_TRUE(files::write_atomic(file, R"({"counts":{"model:load":4},"last_sent":77})").ok());
  // A broken leftover temporary file must not disturb loading the real one.
  ASSERT_TRUE(files::write_atomic(reports / "errors.tmp", "{broken").ok());
  Diag d(context(), reports);
  EXPECT_EQ(d.snapshot_counts(), (diag::ErrorCounts{{{"model:load", 4}}, 77}));
  EXPECT_FALSE(d.state.lock()->dirty);
  // A new Diag has not written yet, so its first count is saved at once, on top of the loaded 4
  // and with last_sent unchanged.
  d.count_error("model:load");
  EXPECT_EQ(file_text(file), R"({"counts":{"model:load":5},"last_sent":77})");
}

TEST_F(DiagCounts, AFailedWriteKeepsTheCountsUnsaved) {
  // The reports folder cannot be created while a file stands in its place.
  fs::path blocked = platform.dir / "blocked";
  ASSERT_TRUE(files::write_atomic(blocked, "x").ok());
  Diag d(context(), blocked / "reports");
  d.count_error("cloud:timeout");
  EXPECT_TRUE(d.state.lock()->dirty);
  // Once the folder can be made, the next save writes what was counted.
  fs::remove(blocked);
  // The clock has not moved since the failure, so this also shows that save_if_dirty does not wait
  // for the 30 s interval.
  d.save_if_dirty();
  EXPECT_EQ(file_text(blocked / "reports" / "errors.json"), R"({"counts":{"cloud:timeout":1},"last_sent":0})");
  EXPECT_FALSE(d.state.lock()->dirty);
}

TEST_F(DiagCounts, WithoutAReportsFolderNothingIsWritten) {
  platform.folders.state.reset();
  EXPECT_FALSE(diag::resolve_reports_folder().has_value());
  Diag d(context(), std::nullopt);
  d.count_error("cloud:busy");
  EXPECT_EQ(d.snapshot_counts().counts.at("cloud:busy"), 1u);
  // With nowhere to write, counting still works in memory and the state stays dirty.
  EXPECT_TRUE(d.state.lock()->dirty);
}

TEST(DiagFolders, ReportsLiveInTheStateFolder) {
  testing::FakePlatform platform;
  EXPECT_EQ(diag::resolve_reports_folder(), *platform.folders.state / "reports");
  // Working out the path must not create the folder.
  EXPECT_FALSE(fs::exists(*platform.folders.state));
}

TEST(DiagNotes, StatusJson) {
  EXPECT_TRUE(diag_note_json(std::nullopt).is_null());
  EXPECT_EQ(json::dump(diag_note_json(DiagNote{"sent", "qz-AbC12345"})), R"({"state":"sent","id":"qz-AbC12345"})");
  EXPECT_EQ(json::dump(diag_note_json(DiagNote{"queued", std::nullopt})), R"({"state":"queued","id":null})");
  EXPECT_TRUE(problem_note_json(std::nullopt).is_null());
  // The address is passed through as typed, leading space included, and a missing id is written as
  // null instead of being left out.
  EXPECT_EQ(json::dump(problem_note_json(ProblemNote{" a@b.cd", std::nullopt, "failed"})),
            R"({"state":"failed","id":null,"email":" a@b.cd"})");
}

// A host without a reports folder that counts what the workers ask of the shell.
struct RecordingHost final : DiagHost {
  RecordingHost() : d(context(), no_folder) {}
  Diag& diag() override { return d; }
  bool diag_auto() override { return false; }
  void publish_state() override { ++publishes; }
  void show_main_window() override { ++shows; }
  // Must stay declared before d: members are initialised in declaration order, and d's constructor
  // is given this value.
  const std::optional<fs::path> no_folder;
  Diag d;
  int publishes = 0;
  int shows = 0;
};

TEST(ProblemForm, OpenAndCloseSetTheFlagAndClearTheNote) {
  RecordingHost host;
  Diag& d = host.d;
  *d.problem_note.lock() = ProblemNote{"a@b.cd", std::nullopt, "failed"};
  main::open_problem_form(host);
  EXPECT_TRUE(d.problem_open);
  EXPECT_FALSE(d.problem_note.lock()->has_value());
  EXPECT_EQ(host.shows, 1);
  EXPECT_EQ(host.publishes, 1);

  // While a report is on its way, reopening keeps its note slot alone.
  *d.problem_note.lock() = ProblemNote{"a@b.cd", "qz-AbC12345", "sent"};
  // Set by hand to stand for a report under way; opening the form then leaves the note in place.
  d.problem_sending = true;
  main::open_problem_form(host);
  EXPECT_TRUE(d.problem_note.lock()->has_value());

  // Unlike opening, closing clears the note even while a report is being sent.
  main::problem_close(host);
  EXPECT_FALSE(d.problem_open);
  EXPECT_FALSE(d.problem_note.lock()->has_value());
  // Two openings and one close, each published once.
  EXPECT_EQ(host.publishes, 3);
}

TEST(ProblemSend, RefusesBadInputWithoutChangingAnything) {
  auto host = std::make_shared<RecordingHost>();
  // Text is measured after trimming and in characters, not bytes: the padded digits come to nine,
  // and the nine Cyrillic letters count as nine although they take 18 bytes in UTF-8. Both fall
  // short of the minimum of ten.
  struct Case {
    std::string email;
    std::string text;
    const char* code;
  } cases[] = {
      {"anna@example", "a long enough problem", "problem_bad_email"},
      {"anna@example.com", "  123456789  ", "problem_short"},
      {"anna@example.com", "ёёёёёёёёё", "problem_short"},
  };
  for (const auto& c : cases) {
    Status st = main::problem_send(host, c.email, c.text);
    ASSERT_FALSE(st.ok()) << c.text;
    EXPECT_EQ(st.error().message(), c.code);
  }
  EXPECT_FALSE(host->d.problem_sending);
  EXPECT_EQ(host->publishes, 0);

  // While one is on its way, another succeeds doing nothing.
  host->d.problem_sending = true;
  // Ten characters after trimming just meet the minimum, so the input is valid and the call
  // succeeds without publishing anything.
  EXPECT_TRUE(main::problem_send(host, "anna@example.com", "  1234567890  ").ok());
  EXPECT_EQ(host->publishes, 0);
}

}  // namespace
}  // namespace ravlen
