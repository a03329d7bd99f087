/*
 * Tests the history store directly on a temporary folder, comparing the files it leaves byte for
 * byte or name by name. A dictation is a JSON entry and a WAV that share an id; starting writes
 * both, finishing settles the audio and its length, and a result or a cancel settles the status. A
 * soft delete renames the files to ".del" names, from which they are either brought back or
 * purged. Other tests cover what the store must refuse: malformed entries, ids that could leave
 * the folder and names it does not own.
 */
#include "history/history.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "ravlen/files.h"
#include "test_support.h"

namespace ravlen::history {
namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& p) { return files::read_file(p, 1 << 24).value(); }

// An ASSERT in a helper returns from the helper only, so a failed write is reported but the
// calling test goes on.
void write(const fs::path& p, std::string_view data) { ASSERT_TRUE(files::write_atomic(p, data).ok()); }

std::vector<std::string> ids_of(const std::vector<Entry>& entries) {
  std::vector<std::string> ids;
  for (const Entry& e : entries) ids.push_back(e.id);
  return ids;
}

// Sorted, because a directory is iterated in no particular order and the tests compare whole
// lists.
std::vector<std::string> folder_names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class HistoryStoreTest : public ::testing::Test {
 protected:
  fs::path folder() const { return dir_ / "data" / "Recordings"; }

  // The WAV is a header's length plus four bytes, all zero, and not readable audio. It serves
  // tests that only ask whether the file is there.
  void put_entry(const Entry& e, bool with_wav = true) {
    fs::create_directories(folder());
    write(folder() / (e.id + ".json"), entry_text(e));
    if (with_wav) write(folder() / (e.id + ".wav"), std::string(kWavHeaderSize + 4, '\0'));
  }

  testing::TempDir dir_;
  // Must stay below dir_: members are initialised in order, and folder() needs the directory to
  // exist as an object.
  HistoryStore store_{folder()};
};

Entry entry(std::string id, int64_t started_at, EntryStatus status = EntryStatus::Ok) {
  return Entry{std::move(id), started_at, 1.5, status, "hello", std::nullopt};
}

TEST(HistoryFolder, RecordingsUnderTheDataFolderOnly) {
  testing::FakePlatform platform;
  EXPECT_EQ(resolve_folder(), *platform.folders.data / "Recordings");
  // Resolving only works out the path; the folder is first created when a recording starts.
  EXPECT_FALSE(fs::exists(*resolve_folder()));
  platform.folders.data.reset();
  EXPECT_EQ(resolve_folder(), std::nullopt);
  // Without a data folder the store still works as an empty one: starting gives nothing, listing
  // is empty and deleting counts zero.
  HistoryStore nowhere(resolve_folder());
  EXPECT_FALSE(nowhere.start_recording(1).has_value());
  EXPECT_TRUE(nowhere.list_entries().empty());
  EXPECT_EQ(nowhere.delete_all(), 0u);
}

TEST_F(HistoryStoreTest, StartCreatesAPrivateFolderTheEntryAndTheWav) {
  auto rec = store_.start_recording(1'700'000'000'123);
  ASSERT_TRUE(rec.has_value());
  struct stat st;
  ASSERT_EQ(::stat(folder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(rec->entry.id, "1700000000123");
  // The entry is on disk from the start with the status "recording", which is how a crash can be
  // recognised later. The id keeps the milliseconds, while started_at drops them: 1700000000123
  // becomes 1700000000.
  EXPECT_EQ(read_all(folder() / "1700000000123.json"),
            R"({"id":"1700000000123","started_at":1700000000,"duration_s":0.0,"status":"recording",)"
            R"("text":null,"error":null})");
  auto h = wav_header(0);
  EXPECT_EQ(read_all(folder() / "1700000000123.wav"), std::string(h.begin(), h.end()));
  EXPECT_FALSE(fs::exists(folder() / "1700000000123.json.tmp"));
}

TEST_F(HistoryStoreTest, SameMillisecondGetsACounter) {
  std::vector<std::string> ids;
  std::vector<HistoryRecording> recs;
  for (int i = 0; i < 3; ++i) {
    auto rec = store_.start_recording(5'000);
    ASSERT_TRUE(rec.has_value());
    // The id is copied before the recording is moved into the list, which keeps all three alive
    // while the next one looks for a free id.
    ids.push_back(rec->entry.id);
    recs.push_back(std::move(*rec));
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"5000", "5000-1", "5000-2"}));
  EXPECT_EQ(recs[2].entry.started_at, 5);
}

TEST_F(HistoryStoreTest, StartFailsWhenTheFolderCannotBeMade) {
  fs::create_directories(folder().parent_path());
  // A plain file with the folder's name makes creating the folder fail, and the start must then
  // return nothing.
  write(folder(), "a file where the folder should be");
  EXPECT_FALSE(store_.start_recording(1).has_value());
}

TEST_F(HistoryStoreTest, ListingIsNewestFirstThenIdDescending) {
  int64_t m = 1'700'000'000'000;
  for (std::string id : {std::to_string(m), std::to_string(m) + "-1", std::to_string(m) + "-10",
                         std::to_string(m) + "-2"}) {
    put_entry(entry(id, m / 1000));
  }
  put_entry(entry("1700000000999", m / 1000));
  put_entry(entry("1699999999000", m / 1000 - 1));
  put_entry(entry("1700000005000", m / 1000 + 5));
  // Within one second the ids are compared as text, not as numbers: "-2" comes before "-10"
  // because '2' is greater than '1', and the id without a counter comes last as their common
  // beginning. 1700000000999 was given the same second and leads it because of its '9'.
  EXPECT_EQ(ids_of(store_.list_entries()),
            (std::vector<std::string>{"1700000005000", "1700000000999", "1700000000000-2", "1700000000000-10",
                                      "1700000000000-1", "1700000000000", "1699999999000"}));
}

TEST_F(HistoryStoreTest, EntryFilesAreReadStrictly) {
  struct Case {
    const char* name;
    std::string text;
    bool listed;
  };
  const std::string head = R"("id":"7","started_at":3,)";
  // Layout, key order and unknown keys are tolerated, and text and error may be missing. A wrong
  // type, a repeated key, trailing data or an id that differs from the file's name rejects the
  // whole entry.
  const Case cases[] = {
      {"canonical", R"({"id":"7","started_at":3,"duration_s":1.5,"status":"ok","text":"hi","error":null})", true},
      {"any key order, spaces, extra key",
       "{ \"status\": \"failed\", \"extra\": [1], \"duration_s\": 2, \"started_at\": 3, \"id\": \"7\" }\n", true},
      {"text and error missing", "{" + head + R"("duration_s":0,"status":"interrupted"})", true},
      {"duration null", "{" + head + R"("duration_s":null,"status":"ok"})", false},
      {"unknown status", "{" + head + R"("duration_s":1,"status":"done"})", false},
      {"status as an object", "{" + head + R"("duration_s":1,"status":{"ok":null}})", false},
      {"started_at a float", R"({"id":"7","started_at":3.5,"duration_s":1,"status":"ok"})", false},
      {"missing duration", "{" + head + R"("status":"ok"})", false},
      {"text a number", "{" + head + R"("duration_s":1,"status":"ok","text":5})", false},
      {"key twice", "{" + head + R"("duration_s":1,"status":"ok","status":"ok"})", false},
      {"something after the object", "{" + head + R"("duration_s":1,"status":"ok"} x)", false},
      {"an array", "[]", false},
      {"id not the file's name", R"({"id":"8","started_at":3,"duration_s":1,"status":"ok"})", false},
      {"id outside the folder", R"({"id":"../7","started_at":3,"duration_s":1,"status":"ok"})", false},
  };
  fs::create_directories(folder());
  for (const Case& c : cases) {
    // Each case overwrites the same file. Listing and loading by id must agree on it, so that no
    // entry is listed that cannot be opened, or the other way round.
    write(folder() / "7.json", c.text);
    EXPECT_EQ(store_.list_entries().size(), c.listed ? 1u : 0u) << c.name;
    EXPECT_EQ(store_.load_entry("7").has_value(), c.listed) << c.name;
  }
  // Parsing alone accepts a negative start time and a whole number as the duration.
  auto e = parse_entry(R"({"id":"7","started_at":-3,"duration_s":2,"status":"failed","text":null,"error":"x"})");
  ASSERT_TRUE(e.ok());
  EXPECT_EQ(*e, (Entry{"7", -3, 2.0, EntryStatus::Failed, std::nullopt, "x"}));
}

TEST_F(HistoryStoreTest, OnlyJsonNamesAreRead) {
  put_entry(entry("1", 1));
  // The names of temporary, deleted and audio files, an empty id and an id with a dot are all
  // passed over. So is a directory, even if its name would fit.
  for (const char* name : {"2.json.tmp", "3.json.del", "4.wav", ".json", "a.b.json"}) {
    write(folder() / name, R"({"id":"2","started_at":1,"duration_s":1,"status":"ok"})");
  }
  fs::create_directories(folder() / "5.json");
  EXPECT_EQ(ids_of(store_.list_entries()), std::vector<std::string>{"1"});
}

TEST_F(HistoryStoreTest, RefusedIdsTouchNoFile) {
  fs::create_directories(folder());
  // A file the escaping id would name, and one a dot id would name.
  write(folder().parent_path() / "x.json", R"({"id":"x","started_at":1,"duration_s":1,"status":"ok"})");
  write(folder().parent_path() / "x.wav", "RIFF");
  // 41 characters is one more than allowed; the others are empty, hold a character that ids may
  // not have, or lead out of the folder.
  for (std::string id : {std::string(41, '1'), std::string(), std::string("a_b"), std::string("a.b"),
                         std::string("a b"), std::string("../x"), std::string("..")}) {
    EXPECT_FALSE(store_.load_entry(id).has_value()) << id;
    auto audio = store_.load_audio(id);
    ASSERT_FALSE(audio.ok()) << id;
    EXPECT_EQ(audio.error().text(), "bad id");
    EXPECT_FALSE(store_.soft_delete(id)) << id;
    EXPECT_FALSE(store_.undo_delete(id)) << id;
    // Returns nothing to check, so the two files outside the folder must prove that it left them
    // alone.
    store_.remove_entry(id);
  }
  EXPECT_TRUE(fs::exists(folder().parent_path() / "x.json"));
  EXPECT_TRUE(fs::exists(folder().parent_path() / "x.wav"));
  EXPECT_TRUE(store_.load_entry(std::string(40, 'z')) == std::nullopt);  // 40 is allowed, just absent
}

TEST_F(HistoryStoreTest, ADictationFromStartToResult) {
  auto rec = store_.start_recording(2'000'500);
  ASSERT_TRUE(rec.has_value());
  rec->append_samples(std::vector<float>(8'000, 0.25f));
  // Works on a copy, because finishing takes the entry by reference and fills in the duration:
  // 8,000 samples at 16 kHz are 0.5 s.
  Entry e = rec->entry;
  store_.finish_recording(e, std::move(rec->wav));
  EXPECT_DOUBLE_EQ(e.duration_s, 0.5);
  std::string wav = read_all(folder() / "2000500.wav");
  EXPECT_EQ(wav.substr(0, kWavHeaderSize), [] {
    // The header takes the size in bytes: 8,000 samples of two bytes each are 16,000.
    auto h = wav_header(16'000);
    return std::string(h.begin(), h.end());
  }());
  // Finishing settles only the audio. The entry stays "recording" until a result is set, so a
  // crash during recognition is still noticed.
  EXPECT_EQ(store_.load_entry("2000500")->status, EntryStatus::Recording);

  auto audio = store_.load_audio("2000500");
  ASSERT_TRUE(audio.ok()) << audio.error().text();
  ASSERT_EQ(audio->size(), 8'000u);
  // The samples went through 16 bits, which moves them by a few hundred-thousandths at most; hence
  // the tolerance.
  EXPECT_NEAR((*audio)[0], 0.25f, 1e-4);

  store_.set_result(e, std::string("first text"));
  EXPECT_EQ(*store_.load_entry("2000500"),
            (Entry{"2000500", 2000, 0.5, EntryStatus::Ok, "first text", std::nullopt}));
  // A later recognition that fails keeps the old text beside its error.
  store_.set_result(e, Error("cloud refused", Error("timeout")));
  EXPECT_EQ(*store_.load_entry("2000500"),
            (Entry{"2000500", 2000, 0.5, EntryStatus::Failed, "first text", "cloud refused: timeout"}));
  store_.set_result(e, std::string("second"));
  // A success after a failure must also clear the old error, or the entry would be ok and failed
  // at once.
  EXPECT_EQ(store_.load_entry("2000500")->error, std::nullopt);
}

TEST_F(HistoryStoreTest, CancelKeepsTheEntryWithoutAudio) {
  auto rec = store_.start_recording(9'000);
  ASSERT_TRUE(rec.has_value());
  rec->append_samples(std::vector<float>(100, 0.1f));
  Entry e = rec->entry;
  e.text = "partial";
  // Cancelling drops both the audio and the partial text. The duration is the one passed in, 0.2
  // s, not what the 100 samples would give.
  store_.cancel_recording(e, 0.2);
  EXPECT_FALSE(fs::exists(folder() / "9000.wav"));
  EXPECT_EQ(*store_.load_entry("9000"), (Entry{"9000", 9, 0.2, EntryStatus::Cancelled, std::nullopt, std::nullopt}));
}

TEST_F(HistoryStoreTest, SaveWritesNonFiniteDurationsAsNullAndSkipsBadIds) {
  Entry e = entry("11", 1);
  // JSON has no infinity, so null is written instead, and the strict reader then refuses it.
  e.duration_s = std::numeric_limits<double>::infinity();
  fs::create_directories(folder());
  EXPECT_TRUE(store_.save_entry(e).ok());
  EXPECT_EQ(read_all(folder() / "11.json"),
            R"({"id":"11","started_at":1,"duration_s":null,"status":"ok","text":"hello","error":null})");
  EXPECT_EQ(store_.load_entry("11"), std::nullopt);  // and such a file does not read back
  (void)store_.save_entry(entry("../evil", 1));
  EXPECT_FALSE(fs::exists(folder().parent_path() / "evil.json"));
}

TEST_F(HistoryStoreTest, SoftDeleteUndoAndPurge) {
  put_entry(entry("1", 1));
  put_entry(entry("2", 2), /*with_wav=*/false);
  put_entry(entry("3", 3));
  EXPECT_TRUE(store_.soft_delete("1"));
  EXPECT_TRUE(store_.soft_delete("2"));  // no audio: the entry's rename is what counts
  EXPECT_TRUE(store_.soft_delete("3"));
  // The entry's file already has its ".del" name, so there is nothing left to rename and the
  // second delete reports false. The second undo below fails for the same reason.
  EXPECT_FALSE(store_.soft_delete("3"));
  EXPECT_TRUE(store_.list_entries().empty());
  EXPECT_EQ(folder_names(folder()), (std::vector<std::string>{"1.json.del", "1.wav.del", "2.json.del",
                                                             "3.json.del", "3.wav.del"}));
  EXPECT_TRUE(store_.undo_delete("3"));
  EXPECT_FALSE(store_.undo_delete("3"));
  EXPECT_EQ(ids_of(store_.list_entries()), std::vector<std::string>{"3"});
  EXPECT_TRUE(fs::exists(folder() / "3.wav"));

  write(folder() / "10.json.del", "{}");  // "1" is not the stem of "10"
  // Trailing ".json" parts are cut off first, then trailing ".wav" parts, with no second round.
  // This name shrinks to "1" and is purged with it, while "1.json.wav" stops at "1.json" and
  // stays.
  write(folder() / "1.wav.wav.json.json.del", "");  // stem "1"
  write(folder() / "1.json.wav.del", "");            // stem "1.json"
  store_.purge_deleted("1");
  EXPECT_EQ(folder_names(folder()),
            (std::vector<std::string>{"1.json.wav.del", "10.json.del", "2.json.del", "3.json", "3.wav"}));
  // Without an id everything set aside is purged, whatever its stem. Entry 3 was brought back
  // before and is not touched.
  store_.purge_deleted(std::nullopt);
  EXPECT_EQ(folder_names(folder()), (std::vector<std::string>{"3.json", "3.wav"}));
}

TEST_F(HistoryStoreTest, DeleteAllSweepsStrayFilesAndLeavesUnreadableEntries) {
  put_entry(entry("1", 1));
  put_entry(entry("2", 2));
  put_entry(entry("4", 4));
  EXPECT_TRUE(store_.soft_delete("4"));
  write(folder() / "orphan.wav", "x");
  write(folder() / "5.json.tmp", "x");
  write(folder() / "6.json", "not json");
  write(folder() / "notes.txt", "x");
  // Two, since only the live, readable entries count. The soft-deleted one, the stray WAV and the
  // temporary file are swept without being counted, while a JSON file that does not parse and a
  // foreign file are left in place.
  EXPECT_EQ(store_.delete_all(), 2u);
  EXPECT_EQ(folder_names(folder()), (std::vector<std::string>{"6.json", "notes.txt"}));
}

TEST_F(HistoryStoreTest, RemoveTakesAllFourFiles) {
  put_entry(entry("1", 1));
  write(folder() / "1.json.del", "x");
  write(folder() / "1.wav.del", "x");
  // An id that merely begins with the removed one: matching by prefix would take its files too.
  put_entry(entry("12", 1));
  store_.remove_entry("1");
  EXPECT_EQ(folder_names(folder()), (std::vector<std::string>{"12.json", "12.wav"}));
}

}  // namespace
}  // namespace ravlen::history
