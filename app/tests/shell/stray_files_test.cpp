// Odd things under the names of the program's own files: a pipe, a link to
// /dev/zero, a folder, a file over the reader's limit, 50 MB of "[" and deep
// but valid nesting. Every reader refuses or skips them at once, and leaves
// them and the files beside them as they were. A reader that waited on the
// pipe or read /dev/zero would run into the test's time-out.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "history/history.h"
#include "ravlen/applog.h"
#include "ravlen/diag_queue.h"
#include "ravlen/files.h"
#include "ravlen/model.h"
#include "shell/settings.h"
#include "test_support.h"

namespace ravlen {
namespace {

namespace fs = std::filesystem;

enum class Odd { Pipe, LinkToZero, Folder, OverLimit, Brackets, DeepNesting };
constexpr Odd kOdds[] = {Odd::Pipe, Odd::LinkToZero, Odd::Folder, Odd::OverLimit, Odd::Brackets, Odd::DeepNesting};

const char* odd_name(Odd odd) {
  switch (odd) {
    case Odd::Pipe: return "pipe";
    case Odd::LinkToZero: return "link to /dev/zero";
    case Odd::Folder: return "folder";
    case Odd::OverLimit: return "over the limit";
    case Odd::Brackets: return "50 MB of [";
    case Odd::DeepNesting: return "deep nesting";
  }
  return "";
}

// What a name holds, enough to tell whether anything touched it.
std::string describe(const fs::path& p) {
  struct stat st;
  if (::lstat(p.c_str(), &st) != 0) return "nothing";
  if (S_ISLNK(st.st_mode)) return "link to " + fs::read_symlink(p).string();
  if (S_ISFIFO(st.st_mode)) return "pipe";
  if (S_ISDIR(st.st_mode)) return "folder of " + describe(p / "inside.txt");
  return fmt::format("file of {} bytes, changed {}.{}", st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
}

void write(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

struct Reader {
  std::string name;
  std::function<fs::path(Odd)> odd_at;           // where the odd thing goes
  uint64_t limit;                                // the reader's size limit
  std::vector<std::pair<fs::path, std::string>> beside;  // neighbours and their text
  std::function<void(Odd, const fs::path&)> read;  // runs the reader and checks what it gave
};

class StrayFiles : public ::testing::Test {
 protected:
  void make(Odd odd, const fs::path& p, uint64_t limit) {
    fs::create_directories(p.parent_path());
    switch (odd) {
      case Odd::Pipe: ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); break;
      case Odd::LinkToZero: fs::create_symlink("/dev/zero", p); break;
      case Odd::Folder: write(p / "inside.txt", "kept"); break;
      // Valid JSON, one byte too many: only the size refuses it.
      case Odd::OverLimit: write(p, "{}" + std::string(limit - 1, ' ')); break;
      case Odd::Brackets:
        // One 50 MB file, hard-linked wherever it is needed.
        if (!fs::exists(brackets_)) write(brackets_, std::string(50'000'000, '['));
        fs::create_hard_link(brackets_, p);
        break;
      case Odd::DeepNesting: write(p, "{\"x\":" + std::string(100, '[') + std::string(100, ']') + "}"); break;
    }
  }

  static bool refused(Odd odd) { return odd != Odd::DeepNesting; }

  static size_t skip_lines(const fs::path& p) {
    size_t n = 0;
    for (const auto& line : applog::snapshot())
      if (line.find("skipped read " + p.string() + ": ") != std::string::npos) ++n;
    return n;
  }

  testing::FakePlatform platform_;
  fs::path brackets_ = platform_.dir / "brackets";
};

TEST_F(StrayFiles, AreRefusedOrSkippedAndLeftAsTheyWere) {
  const fs::path recordings = *platform_.folders.data / "Recordings";
  const fs::path reports = *platform_.folders.state / "reports";
  const fs::path model = *platform_.folders.data / "model";
  const fs::path settings = *Settings::path();
  const fs::path queued = reports / "panic-100-1-0.json";
  diag::Report report;
  report.kind = "panic";
  report.signature = "neighbour";
  // Names that differ from case to case, since a skipped file is logged once per process.
  auto numbered = [](Odd odd) { return static_cast<int>(odd) + 2; };

  std::vector<Reader> readers = {
      {"settings", [&](Odd) { return settings; }, Settings::kMaxFileBytes,
       {{settings.parent_path() / "notes.txt", "neighbour"}},
       [&](Odd, const fs::path&) {
         Settings s = Settings::load();
         Settings defaults;
         defaults.install_id = s.install_id;
         EXPECT_EQ(s, defaults);
         // The defaults went into a new regular file.
         EXPECT_TRUE(Settings::parse(files::read_file(settings, Settings::kMaxFileBytes).value_or("")).ok());
       }},
      {"history listing", [&](Odd odd) { return recordings / fmt::format("{}.json", numbered(odd)); },
       history::kMaxEntryBytes,
       {{recordings / "1.json", history::entry_text(Entry{"1", 100, 1.0, EntryStatus::Ok, "one", std::nullopt})},
        {recordings / "1.wav", "neighbour"}},
       [&](Odd odd, const fs::path& at) {
         history::HistoryStore store(recordings);
         for (int pass = 0; pass < 2; ++pass) {
           auto entries = store.list_entries();
           ASSERT_EQ(entries.size(), 1u);
           EXPECT_EQ(entries[0].id, "1");
         }
         EXPECT_EQ(skip_lines(at), refused(odd) ? 1u : 0u);
       }},
      {"report queue", [&](Odd odd) { return reports / fmt::format("panic-200-1-{}.json", numbered(odd)); },
       diag::kMaxReportFileBytes, {{queued, report.to_json()}},
       [&](Odd odd, const fs::path& at) {
         std::vector<fs::path> listed{queued};
         if (!refused(odd)) listed.push_back(at);
         for (int pass = 0; pass < 2; ++pass) EXPECT_EQ(diag::list_report_files(reports), listed);
         EXPECT_FALSE(diag::load_report_file(at).has_value());
         EXPECT_TRUE(diag::load_report_file(queued) == report);
         EXPECT_EQ(skip_lines(at), refused(odd) ? 1u : 0u);
       }},
      {"verified.json", [&](Odd) { return model / model::kVerifiedFile; }, model::kMaxVerifiedBytes,
       {{model / "tokens.txt", "neighbour"}},
       [&](Odd, const fs::path&) { EXPECT_TRUE(model::load_verified_cache(model).empty()); }},
  };

  for (const Reader& r : readers) {
    for (Odd odd : kOdds) {
      SCOPED_TRACE(r.name + " / " + odd_name(odd));
      const fs::path at = r.odd_at(odd);
      const fs::path bad(at.string() + ".bad");
      fs::remove_all(at.parent_path());
      for (const auto& [p, text] : r.beside) write(p, text);
      make(odd, at, r.limit);
      std::vector<std::string> before;
      for (const auto& [p, text] : r.beside) before.push_back(describe(p));
      const std::string odd_before = describe(at);

      r.read(odd, at);

      // Settings keep an invalid file aside; the other readers leave it in its place.
      EXPECT_EQ(describe(r.name == "settings" ? bad : at), odd_before);
      for (size_t i = 0; i < r.beside.size(); ++i) EXPECT_EQ(describe(r.beside[i].first), before[i]);
    }
  }
}

// The verification cache is rewritten in place, but only into a regular file:
// never through a pipe (which would wait for a reader) or into a device.
TEST_F(StrayFiles, VerifiedCacheIsWrittenOnlyIntoARegularFile) {
  const fs::path model = *platform_.folders.data / "model";
  const model::VerifiedCache cache{{"tokens.txt", model::VerifiedEntry{9, 1}}};
  for (Odd odd : {Odd::Pipe, Odd::LinkToZero, Odd::Folder}) {
    SCOPED_TRACE(odd_name(odd));
    fs::remove_all(model);
    make(odd, model / model::kVerifiedFile, model::kMaxVerifiedBytes);
    const std::string before = describe(model / model::kVerifiedFile);
    model::save_verified_cache(model, cache);
    EXPECT_EQ(describe(model / model::kVerifiedFile), before);
  }
  // An oversized file is ours to rewrite, like any invalid one.
  fs::remove_all(model);
  make(Odd::OverLimit, model / model::kVerifiedFile, model::kMaxVerifiedBytes);
  model::save_verified_cache(model, cache);
  EXPECT_EQ(model::load_verified_cache(model), cache);
}

}  // namespace
}  // namespace ravlen
