// Odd things under the names of the program's own files: a pipe, a link to
// /dev/zero, a folder, a file over the reader's limit, 50 MB of "[" and deep
// but valid nesting. Every reader refuses or skips them at once, and leaves
// them and the files beside them as they were. A reader that waited on the
// pipe or read /dev/zero would run into the test's time-out. Where the
// program writes, a pipe, a link to a file elsewhere or a folder is an error
// that names it: nothing is written through, nothing waits.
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

enum class Odd { Pipe, LinkToZero, Folder, OverLimit, Brackets, DeepNesting, LinkOutside };
constexpr Odd kOdds[] = {Odd::Pipe, Odd::LinkToZero, Odd::Folder, Odd::OverLimit, Odd::Brackets, Odd::DeepNesting};
// What may stand where the program writes.
constexpr Odd kWriteOdds[] = {Odd::Pipe, Odd::LinkOutside, Odd::Folder};

const char* odd_name(Odd odd) {
  switch (odd) {
    case Odd::Pipe: return "pipe";
    case Odd::LinkToZero: return "link to /dev/zero";
    case Odd::Folder: return "folder";
    case Odd::OverLimit: return "over the limit";
    case Odd::Brackets: return "50 MB of [";
    case Odd::DeepNesting: return "deep nesting";
    case Odd::LinkOutside: return "link to a file elsewhere";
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
      case Odd::LinkOutside: fs::create_symlink(outside_, p); break;
    }
  }

  static bool refused(Odd odd) { return odd != Odd::DeepNesting; }

  static size_t skip_lines(const fs::path& p) {
    size_t n = 0;
    for (const auto& line : applog::snapshot())
      if (line.find("skipped read " + p.string() + ": ") != std::string::npos) ++n;
    return n;
  }

  // Why a write refuses the odd thing, after "write {path}: ".
  static std::string refusal(Odd odd) {
    return odd == Odd::LinkOutside ? "a link, not a regular file" : "not a regular file";
  }

  testing::FakePlatform platform_;
  fs::path brackets_ = platform_.dir / "brackets";
  // A file outside the program's folders, the target of planted links.
  fs::path outside_ = platform_.dir / "elsewhere" / "notes.txt";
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

struct Writer {
  std::string name;
  fs::path at;                         // where the odd thing goes
  std::function<std::string()> write;  // runs the writer; gives the error it met
  bool keeps_odd = true;               // false: it may go with its entry
};

TEST_F(StrayFiles, WritesNeitherGoThroughNorWaitOnWhatStandsInTheirPlace) {
  const fs::path recordings = *platform_.folders.data / "Recordings";
  const fs::path reports = *platform_.folders.state / "reports";
  const fs::path model = *platform_.folders.data / "model";
  const fs::path settings = *Settings::path();
  history::HistoryStore store(recordings);
  diag::Report report;
  report.kind = "panic";
  // The error in the last log line that has it between `before` and `after`.
  auto logged_error = [](const std::string& before, const std::string& after) {
    std::string found;
    for (const auto& line : applog::snapshot()) {
      size_t from = line.find(before);
      if (from == std::string::npos) continue;
      from += before.size();
      found = line.substr(from, after.empty() ? std::string::npos : line.rfind(after) - from);
    }
    return found;
  };
  // Report files are numbered in order: a first report tells the next name.
  auto next_report_tmp = [&] {
    auto first = diag::write_report_file(reports, "panic", report, 100);
    EXPECT_TRUE(first.ok());
    std::string stem = first.ok() ? first->stem().string() : "";
    uint64_t counter = std::stoull(stem.substr(stem.rfind('-') + 1));
    return reports / fmt::format("panic-100-{}-{}.tmp", ::getpid(), counter + 1);
  };

  std::vector<Writer> writers = {
      {"settings", settings.string() + ".tmp",
       [&] {
         Settings s = Settings::load();
         s.hotkey = "F8";
         s.save();
         // The program goes on with the settings it has in memory.
         EXPECT_EQ(s.hotkey, "F8");
         return logged_error("ravlen: settings: not saved (", "); the settings are kept in memory");
       }},
      {"history entry", recordings / "77.json.tmp",
       [&] {
         Status saved = store.save_entry(Entry{"77", 100, 1.0, EntryStatus::Ok, "words", std::nullopt});
         return saved ? std::string() : saved.error().text();
       }},
      {"recording", recordings / "2003000.wav",
       [&] {
         // A new recording takes the next free name instead.
         auto rec = store.start_recording(2003000);
         EXPECT_TRUE(rec && rec->entry.id == "2003000-1" && rec->wav.is_open());
         if (rec) store.remove_entry(rec->entry.id);
         auto sink = history::WavSink::create(recordings / "2003000.wav");
         return sink ? std::string() : sink.error().text();
       }},
      {"repaired recording", recordings / "2003.wav",
       [&] {
         auto repaired = history::repair_wav_header(recordings / "2003.wav");
         write(recordings / "2003.json",
               history::entry_text(Entry{"2003", 100, 0.0, EntryStatus::Recording, std::nullopt, std::nullopt}));
         // Nothing to repair at a start: the entry goes, with the name of its audio.
         EXPECT_TRUE(store.recover_interrupted().empty());
         EXPECT_FALSE(fs::exists(recordings / "2003.json"));
         return repaired ? std::string() : repaired.error().text();
       },
       false},
      {"report", fs::path(),
       [&] {
         auto written = diag::write_report_file(reports, "panic", report, 100);
         return written ? std::string() : written.error().text();
       }},
      {"verified.json", model / model::kVerifiedFile,
       [&] {
         model::save_verified_cache(model, {{"tokens.txt", model::VerifiedEntry{9, 1}}});
         return logged_error("ravlen: model: ", "");
       }},
  };

  for (Writer& w : writers) {
    for (Odd odd : kWriteOdds) {
      SCOPED_TRACE(w.name + " / " + odd_name(odd));
      for (const fs::path& folder : {recordings, reports, model, settings.parent_path()}) fs::remove_all(folder);
      fs::create_directories(recordings);
      write(settings, "{\"install_id\":\"0f8fad5b-d9cb-469f-a165-70867728950e\"}");
      write(outside_, "the user's own notes");
      const fs::path at = w.name == "report" ? next_report_tmp() : w.at;
      make(odd, at, 0);
      const std::string outside_before = describe(outside_), odd_before = describe(at);
      const std::string settings_before = describe(settings);

      EXPECT_EQ(w.write(), "write " + at.string() + ": " + refusal(odd));

      EXPECT_EQ(describe(outside_), outside_before);
      EXPECT_EQ(*files::read_file(outside_, 100), "the user's own notes");
      if (w.keeps_odd || describe(at) != "nothing") {
        EXPECT_EQ(describe(at), odd_before);
      }
      EXPECT_EQ(describe(settings), settings_before);
    }
  }
}

}  // namespace
}  // namespace ravlen
