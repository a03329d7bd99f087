// One dictation through the program as a user runs it: the testbed started
// at login with the tiny model on disk, the dictation key held through XTest,
// speech played into the virtual microphone once the program records, and
// the text pasted into a focused GTK entry and kept in the history folder.
#include <signal.h>

#include <gtest/gtest.h>

#include "dictation/speech.h"
#include "entry_window.h"
#include "history/history.h"
#include "program/program_session.h"
// XTest's prototypes use Xlib's Status macro, which the session header drops.
#define Status int
#include <X11/extensions/XTest.h>
#undef Status

namespace ravlen {
namespace {

namespace fs = std::filesystem;
using testing::ProgramSession;
using namespace std::chrono_literals;

constexpr unsigned kRightAltKey = 108;  // the default dictation key, AltGr

TEST(DictationE2e, HoldSpeakReleasePastesTheTextAndKeepsItInTheHistory) {
  auto session = ProgramSession::start();
  ASSERT_TRUE(session);
  const fs::path data = session->dir / "data/Amber Pelican";
  fs::create_directories(data / "models/tiny-transducer");
  for (const char* name : {"encoder.int8.onnx", "decoder.int8.onnx", "joiner.int8.onnx", "tokens.txt"}) {
    fs::copy_file(fs::path(RAVLEN_TINY_MODEL_DIR) / name, data / "models/tiny-transducer" / name);
  }
  testing::EntryWindow window;
  Status shown = window.start();
  ASSERT_TRUE(shown.ok()) << shown.error().text();
  const fs::path speech = testing::make_speech(session->dir.path(), "speech", "Hello there, this is a dictation test.",
                                               session->pulse->env());

  auto program = session->run(RAVLEN_TESTBED, {"--autostart"}, "program", {{"RAVLEN_TESTBED_MODEL", RAVLEN_TINY_MODEL_DIR}});
  ASSERT_TRUE(ProgramSession::wait_for([&] {
    return session->count("program", "ravlen: ready (") > 0 &&
           session->count("program", "ravlen: hotkey: hook installed") > 0;
  })) << session->log("program");
  ASSERT_EQ(window.ask("focus plain"), "focused plain");

  Display* display = XOpenDisplay(session->desktop->display().c_str());
  ASSERT_NE(display, nullptr);
  auto key = [&](bool down) {
    XTestFakeKeyEvent(display, kRightAltKey, down ? True : False, CurrentTime);
    XSync(display, False);
  };
  // The program records once it has a stream on a source (the virtual
  // microphone's own stream on its master comes from a module, not a client).
  auto recording = [&] {
    std::string streams;
    return session->pulse->pactl({"list", "short", "source-outputs"}, &streams).value_or(1) == 0 &&
           streams.find("protocol-native.c") != std::string::npos;
  };
  ASSERT_FALSE(recording()) << "the microphone is open only while dictating";
  key(true);
  ASSERT_TRUE(ProgramSession::wait_for(recording)) << session->log("program");
  EXPECT_TRUE(testing::speak_into_microphone(speech, session->pulse->env()));
  key(false);
  XCloseDisplay(display);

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
