/*
 * Kills a separate process with SIGKILL during a dictation and checks what a new store makes of
 * the files it leaves. The child appends one second of audio and reports through a pipe, so the
 * kill falls after the samples were handed over but before the recording is finished. Recovery
 * must then settle the entry as interrupted, with its length and audio intact.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "daemons.h"
#include "history/history_upkeep.h"
#include "ravlen/audio.h"
#include "ravlen/files.h"
#include "test_support.h"

namespace ravlen::history {
namespace {

namespace fs = std::filesystem;

TEST(HistoryCrash, AKilledRecordingComesBackInterruptedAndPlayable) {
  testing::TempDir dir;
  fs::path folder = dir / "Recordings";
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  auto child = testing::ChildProcess::start(
      {.argv = {RAVLEN_HISTORY_RECORD_CHILD, folder.string(), std::to_string(pipe_fds[1])},
       .output = dir / "child.log",
       .keep_fds = {pipe_fds[1]}});
  ASSERT_TRUE(child.ok()) << child.error().text();
  ::close(pipe_fds[1]);
  char buf[6] = {};
  // The parent has closed its copy of the write end, so a child that dies early ends this read
  // with no bytes instead of blocking it.
  ASSERT_EQ(::read(pipe_fds[0], buf, sizeof buf), 6) << files::read_file(dir / "child.log", 1 << 24).value_or("");
  ::close(pipe_fds[0]);
  ASSERT_EQ(::kill(child->pid(), SIGKILL), 0);
  auto status = child->wait(std::chrono::seconds(20));
  ASSERT_TRUE(status.has_value());

  // What the crash left: an entry still recording, a WAV whose header says 0.
  HistoryStore store(folder);
  ASSERT_EQ(store.load_entry("1700000000000")->status, EntryStatus::Recording);
  EXPECT_EQ(files::read_file(folder / "1700000000000.wav", 1 << 24)->substr(40, 4), std::string(4, '\0'));

  std::vector<Entry> found = store.recover_interrupted();
  ASSERT_EQ(found.size(), 1u);
  // The header gives no length, so the 1.0 s has to come from the 16,000 samples on disk.
  EXPECT_EQ(found[0], (Entry{"1700000000000", 1'700'000'000, 1.0, EntryStatus::Interrupted, std::nullopt,
                             std::nullopt}));
  EXPECT_EQ(*store.load_entry("1700000000000"), found[0]);
  auto audio = store.load_audio("1700000000000");
  ASSERT_TRUE(audio.ok()) << audio.error().text();
  ASSERT_EQ(audio->size(), 16'000u);
  float peak = 0;
  for (float s : *audio) peak = std::max(peak, std::abs(s));
  EXPECT_NEAR(peak, 0.5f, 0.01f);
  // Settled once: a second start finds nothing more.
  EXPECT_TRUE(store.recover_interrupted().empty());
}

}  // namespace
}  // namespace ravlen::history
