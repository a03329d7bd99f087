// One dictation through the program as a user runs it: the testbed started
// at login with the tiny model on disk, the dictation key held through XTest,
// speech played into the virtual microphone once the program records, and
// the text pasted into a focused GTK entry and kept in the history folder.
#include <signal.h>

#include <gtest/gtest.h>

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

TEST(DictationE2e, HoldSpeakReleasePastesTheTextAndKeepsItInTheHistory) {
  auto session = ProgramSession::start();
  ASSERT_TRUE(session);
  const fs::path data = session->dir / "data/Amber Pelican";
  testing::install_tiny_model(data);
  testing::EntryWindow window;
  Status shown = window.start();
  ASSERT_TRUE(shown.ok()) << shown.error().text();
  const fs::path speech = testing::make_speech(session->dir.path(), "speech", "Hello there, this is a dictation test.",
                                               session->pulse->env());

  auto program = testing::run_testbed(*session, "program");
  ASSERT_TRUE(testing::wait_until_ready(*session, "program")) << session->log("program");
  ASSERT_EQ(window.ask("focus plain"), "focused plain");

  ASSERT_FALSE(testing::program_records(*session)) << "the microphone is open only while dictating";
  ASSERT_TRUE(testing::dictate(*session, speech)) << session->log("program");

  std::string pasted;
  ASSERT_TRUE(ProgramSession::wait_for([&] {
    pasted = window.ask("text plain");
    return pasted != "text ";
  })) << session->log("program");
  pasted = pasted.substr(pasted.find(' ') + 1);
  EXPECT_EQ(session->count("program", "ravlen: StartRecording"), 1u);
  EXPECT_EQ(session->count("program", "ravlen: FinishRecording"), 1u);

  history::HistoryStore history(data / "Recordings");
  std::vector<Entry> entries;
  ASSERT_TRUE(ProgramSession::wait_for([&] {
    entries = history.list_entries();
    return entries.size() == 1 && entries[0].status == EntryStatus::Ok;
  })) << session->log("program");
  EXPECT_EQ(entries[0].text, pasted);
  Result<std::vector<float>> audio = history.load_audio(entries[0].id);
  ASSERT_TRUE(audio.ok()) << audio.error().text();
  EXPECT_NEAR(entries[0].duration_s, static_cast<double>(audio->size()) / 16'000, 0.01);
  EXPECT_GT(audio->size(), 16'000u) << "about as long as the speech";

  ::kill(program.pid(), SIGTERM);
  EXPECT_EQ(program.wait(20000ms), 0);
}

}  // namespace
}  // namespace ravlen
