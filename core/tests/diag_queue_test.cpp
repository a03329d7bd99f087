// The report queue on real files: names, order, pruning, reading back.
#include <gtest/gtest.h>

#include <unistd.h>

#include "ravlen/diag_queue.h"
#include "ravlen/files.h"
#include "test_support.h"

namespace ravlen::diag {
namespace {

// ASSERT_TRUE returns from this helper alone, so a failed write marks the test as failed while the
// caller runs on. The default body {} is enough for tests that look at names and never load the
// file.
void touch(const fs::path& p, std::string_view text = "{}") { ASSERT_TRUE(files::write_atomic(p, text).ok()); }

// Drops the folder, which belongs to the temporary directory, and keeps the input order, so
// comparing the result also checks the sorting.
std::vector<std::string> names(const std::vector<fs::path>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(p.filename().string());
  return out;
}

// The prefix with its dash and the .json ending decide: manual-.json passes with nothing between
// them, while panicx-1.json lacks the dash. The byte \xff is not valid UTF-8 and rules a name out.
TEST(ReportFiles, RecognisesQueuedNames) {
  struct Case {
    std::string name;
    bool queued;
  } cases[] = {{"panic-1-2-3.json", true},     {"manual-1-2-3.json", true}, {"errors.json", false},
               {"panic-1-2-3.tmp", false},      {"panicx-1.json", false},    {"manual-.json", true},
               {"panic-\xff-1-1.json", false}};
  for (const auto& c : cases) EXPECT_EQ(is_report_file_name(c.name), c.queued) << c.name;
}

// Fields are split at dashes and the whole second field must be a number, so 12x gives no time. A
// leading plus is accepted, a number too large for int64_t gives nothing, and panic-7 needs no
// ending.
TEST(ReportFiles, ReadsTheTimeFromTheSecondField) {
  struct Case {
    const char* name;
    std::optional<int64_t> time;
  } cases[] = {{"panic-1700000000-12-0.json", 1700000000},
               {"panic-+5-1-1.json", 5},
               {"panic--5-1-1.json", std::nullopt},  // the second field is empty
               {"panic-abc-1-1.json", std::nullopt},
               {"panic-12x-1-1.json", std::nullopt},
               {"panic-99999999999999999999-1-1.json", std::nullopt},
               {"panic-9223372036854775807-1.json", INT64_MAX},
               {"panic.json", std::nullopt},
               {"panic-7", 7}};
  for (const auto& c : cases) EXPECT_EQ(report_file_time(c.name), c.time) << c.name;
}

TEST(ReportFiles, ListsInTimeOrderThenByPath) {
  testing::TempDir dir;
  touch(dir / "manual-1700000000-1-0.json");
  touch(dir / "panic-1699999000-1-1.json");
  touch(dir / "panic-xyz-1-2.json");  // no time: sorts as 0
  touch(dir / "errors.json");
  touch(dir / "panic-1699999000-1-0.tmp");
  touch(dir / "manual-1699999000-1-3.json");
  // Two files tie on 1699999000, and there manual sorts before panic by path.
  EXPECT_EQ(names(list_report_files(dir.path())),
            (std::vector<std::string>{"panic-xyz-1-2.json", "manual-1699999000-1-3.json",
                                      "panic-1699999000-1-1.json", "manual-1700000000-1-0.json"}));
  EXPECT_TRUE(list_report_files(dir / "missing").empty());
}

TEST(ReportFiles, PrunesFilesOlderThanThirtyDays) {
  testing::TempDir dir;
  // Thirty days are 30 * 86400 = 2592000 seconds. A file goes once its age is greater than that,
  // so 2592001 is the first age removed.
  const int64_t now = 1700000000;
  touch(dir / fmt::format("panic-{}-1-0.json", now - 2592000));      // exactly 30 days: stays
  touch(dir / fmt::format("panic-{}-1-1.json", now - 2592001));      // goes
  touch(dir / fmt::format("manual-{}-1-2.json", now - 5000000));     // goes
  touch(dir / "panic-notime-1-3.json");                              // never pruned
  touch(dir / fmt::format("manual-{}-1-4.json", now));               // stays
  EXPECT_EQ(prune_report_files(dir.path(), now), 2u);
  EXPECT_EQ(names(list_report_files(dir.path())),
            (std::vector<std::string>{"panic-notime-1-3.json", fmt::format("panic-{}-1-0.json", now - 2592000),
                                      fmt::format("manual-{}-1-4.json", now)}));
}

TEST(ReportFiles, WritesUniqueNamesAndReadsThemBack) {
  testing::TempDir dir;
  Report r;
  r.v = 1;
  r.kind = "panic";
  r.signature = "panic at x: y";
  fs::path folder = dir / "state" / "reports";
  // Neither folder exists yet, so the write has to make both. Kind, time and process id are equal
  // in the two calls, which leaves the part after the process id to keep the names apart.
  auto a = write_report_file(folder, "panic", r, 1700000000);
  auto b = write_report_file(folder, "panic", r, 1700000000);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(*a, *b);
  std::string prefix = fmt::format("panic-1700000000-{}-", ::getpid());
  EXPECT_TRUE(a->filename().string().starts_with(prefix)) << *a;
  EXPECT_EQ(*files::read_file(*a, 1 << 20), r.to_json());
  auto back = load_report_file(*a);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, r);
  // Nothing but the two reports is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 2);

  // A repeated key makes the report unreadable, and the loader then returns nothing, as it does
  // for a file that is gone.
  touch(dir / "panic-1-1-1.json", R"({"kind":"panic","kind":"x"})");
  EXPECT_FALSE(load_report_file(dir / "panic-1-1-1.json").has_value());
  EXPECT_FALSE(load_report_file(dir / "gone.json").has_value());

  // A folder that cannot be made is an error.
  touch(dir / "file");
  EXPECT_FALSE(write_report_file(dir / "file" / "reports", "panic", r, 1).ok());
}

}  // namespace
}  // namespace ravlen::diag
