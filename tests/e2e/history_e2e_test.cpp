// Dictations on a full disk through the program as a user runs it: a 400 KB
// tmpfs as the Recordings folder with about 40 KB free, so that the audio is
// cut short and the entry cannot be written, while the words are pasted all
// the same. Quit with room again, and the entry is written at the quit; quit
// while the disk is still full, and the next start lists the recording.
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/statvfs.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "dictation/speech.h"
#include "dictation_steps.h"
#include "entry_window.h"
#include "history/history.h"
#include "program/program_session.h"

namespace ravlen {
namespace {

namespace fs = std::filesystem;
using testing::ProgramSession;
using namespace std::chrono_literals;

constexpr uint64_t kFreeBytes = 40 * 1024;

// A small tmpfs mounted on the folder, unmounted again at the end.
class SmallDisk {
 public:
  explicit SmallDisk(fs::path folder) : folder_(std::move(folder)) {
    fs::create_directories(folder_);
    mounted_ = ::mount("tmpfs", folder_.c_str(), "tmpfs", 0, "size=400k,mode=0700") == 0;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  // Fills the disk up to `left` bytes free, with a file of this name.
  bool fill(const std::string& name, uint64_t left) {
    struct statvfs st {};
    if (::statvfs(folder_.c_str(), &st) != 0) return false;
    const uint64_t free = static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
    if (free <= left) return true;
    return files::write_atomic(folder_ / name, std::string(free - left, '\0')).ok();
  }
  void make_room() {
    for (const char* name : {"filler", "top-up"}) fs::remove(folder_ / name);
  }

 private:
  fs::path folder_;
  bool mounted_ = false;
};

size_t json_files(const fs::path& folder) {
  size_t n = 0;
  for (const auto& e : fs::directory_iterator(folder)) n += e.path().extension() == ".json";
  return n;
}

TEST(HistoryE2e, ADictationOnAFullDiskIsWrittenAtTheQuitOrListedAtTheNextStart) {
  // Mounts of this process's own, gone with it.
  if (::unshare(CLONE_NEWNS) != 0) GTEST_SKIP() << "no mount namespace of our own: " << std::strerror(errno);
  ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << std::strerror(errno);
  auto session = ProgramSession::start();
  ASSERT_TRUE(session);
  const fs::path data = session->dir / "data/Amber Pelican";
  testing::install_tiny_model(data);
  const fs::path folder = data / "Recordings";
  SmallDisk disk(folder);
  if (!disk.mounted()) GTEST_SKIP() << "no tmpfs: " << std::strerror(errno);
  testing::EntryWindow window;
  Status shown = window.start();
  ASSERT_TRUE(shown.ok()) << shown.error().text();
  const fs::path speech = testing::make_speech(session->dir.path(), "speech", "Hello there, this is a dictation test.",
                                               session->pulse->env());
  history::HistoryStore history(folder);

  // One program run: a dictation on the full disk, its words pasted, then the
  // quit, with room again or not.
  auto run = [&](const std::string& name, bool room_at_quit) {
    EXPECT_TRUE(disk.fill("filler", kFreeBytes));
    const size_t entries_before = json_files(folder);
    auto program = testing::run_testbed(*session, name);
    EXPECT_TRUE(testing::wait_until_ready(*session, name)) << session->log(name);
    EXPECT_EQ(window.ask("focus plain"), "focused plain");
    EXPECT_TRUE(testing::dictate(*session, speech)) << session->log(name);
    // Pasted; the entry could not be written, and its file that said
    // recording is gone too.
    EXPECT_TRUE(ProgramSession::wait_for([&] {
      return session->count(name, "ravlen: pasted ") == 1 && session->count(name, "not saved: ") > 0 &&
             json_files(folder) == entries_before;
    })) << session->log(name);
    // The failed write took away the file that said recording, which left
    // room for one entry: filled again, the disk stays full at the quit.
    if (room_at_quit)
      disk.make_room();
    else
      EXPECT_TRUE(disk.fill("top-up", 0));
    ::kill(program.pid(), SIGTERM);
    EXPECT_EQ(program.wait(20000ms), 0);
  };

  run("first", true);
  std::vector<Entry> entries = history.list_entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].status, EntryStatus::Ok);
  ASSERT_TRUE(entries[0].text);
  EXPECT_EQ(window.ask("text plain"), "text " + *entries[0].text);

  run("second", false);
  EXPECT_EQ(history.list_entries().size(), 1u) << "no room at the quit either";
  disk.make_room();
  auto program = testing::run_testbed(*session, "third");
  ASSERT_TRUE(testing::wait_until_ready(*session, "third")) << session->log("third");
  EXPECT_EQ(session->count("third", "ravlen: history: 1 recording(s) without an entry listed"), 1u);
  entries = history.list_entries();
  ASSERT_EQ(entries.size(), 2u);
  const Entry& lost = entries[0];
  EXPECT_EQ(lost.status, EntryStatus::Failed);
  EXPECT_EQ(lost.error, "could not be saved: the app closed before it could be written");
  Result<std::vector<float>> audio = history.load_audio(lost.id);
  ASSERT_TRUE(audio.ok()) << audio.error().text();
  EXPECT_GT(audio->size(), 0u);
  EXPECT_DOUBLE_EQ(lost.duration_s, static_cast<double>(audio->size()) / 16'000);
  ::kill(program.pid(), SIGTERM);
  EXPECT_EQ(program.wait(20000ms), 0);
}

}  // namespace
}  // namespace ravlen
