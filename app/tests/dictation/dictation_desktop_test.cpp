// Whole dictations on a private desktop: the dictation key held through
// XTest, speech played into the virtual microphone once the recording runs,
// and the text pasted into a focused GTK entry, with the tiny model or the
// fake cloud service.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "dictation/desktop_dictation.h"
#include "fake_cloud.h"
#include "history/history_shell.h"
#include "recognition/tiny_model.h"
#include "shell/ui_strings.h"

namespace ravlen::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tools::FakeCloudService;
namespace step = tools::step;

const std::string kScripted = "Scripted words from the cloud";

RecognizerPtr tiny_model() {
  Result<RecognizerPtr> engine = load_tiny_model();
  EXPECT_TRUE(engine.ok()) << engine.error().text();
  return engine.ok() ? *engine : nullptr;
}

tools::Script answering_script() {
  return {step::wait_for("start"), step::send(R"({"type":"ready","remaining_s":600})"), step::wait_for("end"),
          step::send(fmt::format(R"({{"type":"final","text":"{}","audio_s":2}})", kScripted)), step::close(1000)};
}

Settings settings_for(Engine engine) {
  Settings s;
  s.engine = engine;
  if (engine == Engine::Cloud) s.account = AccountSettings{"user@example.com", "refresh", std::nullopt};
  return s;
}

class DictationDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    applog::clear_for_tests();
    Status started = d.start_desktop();
    ASSERT_TRUE(started.ok()) << started.error().text();
  }
  void start(Engine engine, RecognizerPtr recognizer, std::string cloud_url = "ws://127.0.0.1:9/v1/stream") {
    d.start_program({settings_for(engine), std::move(recognizer), std::move(cloud_url)});
    ASSERT_TRUE(d.wait_until_listening());
  }
  // Holds the key, speaks once the recording runs, lets go.
  void dictate(const fs::path& speech) {
    d.key(kRightAltKey, true);
    ASSERT_TRUE(d.wait_phase(Phase::Recording));
    ASSERT_TRUE(d.speak(speech));
    d.key(kRightAltKey, false);
  }
  std::string entry_text(const std::string& which, const std::string& want) {
    return d.window->wait_for_text(which, want);
  }

  DesktopDictation d;
};

TEST_F(DictationDesktop, HoldSpeakReleaseWithTheTinyModel) {
  start(Engine::Local, tiny_model());
  ASSERT_EQ(d.window->ask("focus plain"), "focused plain");
  dictate(d.speech("Hello there, this is a dictation test."));
  ASSERT_TRUE(d.wait_phase(Phase::Ready));
  ASSERT_TRUE(eventually([&] { return !d.entries().empty() && d.entries()[0].status == EntryStatus::Ok; }));
  Entry entry = d.entries()[0];
  ASSERT_TRUE(entry.text && !entry.text->empty());
  EXPECT_EQ(entry_text("plain", *entry.text), *entry.text);
  // The recording reads back: about as long as the speech and the hold.
  Result<std::vector<float>> audio = d.shared->history.load_audio(entry.id);
  ASSERT_TRUE(audio.ok()) << audio.error().text();
  EXPECT_GT(audio->size(), 16'000u);
  EXPECT_NEAR(entry.duration_s, static_cast<double>(audio->size()) / 16'000, 0.01);
}

TEST_F(DictationDesktop, TapForHandsFreeThenPressToFinishWithTheCloud) {
  FakeCloudService service(answering_script());
  start(Engine::Cloud, nullptr, service.url());
  ASSERT_EQ(d.window->ask("focus plain"), "focused plain");
  d.key(kRightAltKey, true);
  std::this_thread::sleep_for(60ms);
  d.key(kRightAltKey, false);
  ASSERT_TRUE(d.wait_phase(Phase::HandsFree));
  ASSERT_TRUE(d.speak(d.speech("Hands free dictation.")));
  EXPECT_EQ(d.phase(), Phase::HandsFree);
  d.key(kRightAltKey, true);
  d.key(kRightAltKey, false);
  EXPECT_EQ(entry_text("plain", kScripted), kScripted);
  ASSERT_TRUE(d.wait_phase(Phase::NoModel));
  ASSERT_EQ(d.entries().size(), 1u);
  EXPECT_EQ(d.entries()[0].text, kScripted);
  EXPECT_EQ(service.connections(), 1u);
}

TEST_F(DictationDesktop, EscTwiceCancels) {
  start(Engine::Local, tiny_model());
  ASSERT_EQ(d.window->ask("focus plain"), "focused plain");
  d.key(kRightAltKey, true);
  ASSERT_TRUE(d.wait_phase(Phase::Recording));
  ASSERT_TRUE(d.speak(d.speech("Never mind.")));
  d.key(kEscapeKey, true);
  d.key(kEscapeKey, false);
  ASSERT_TRUE(eventually([&] { return d.shared->esc_hint.lock()->has_value(); }));
  d.key(kEscapeKey, true);
  d.key(kEscapeKey, false);
  ASSERT_TRUE(d.wait_phase(Phase::Ready));
  d.key(kRightAltKey, false);
  ASSERT_EQ(d.entries().size(), 1u);
  EXPECT_EQ(d.entries()[0].status, EntryStatus::Cancelled);
  EXPECT_EQ(d.window->ask("text plain"), "text ");
}

TEST_F(DictationDesktop, DeleteAllWhileRecordingLeavesNoEntryBehind) {
  start(Engine::Local, tiny_model());
  ASSERT_EQ(d.window->ask("focus plain"), "focused plain");
  d.key(kRightAltKey, true);
  ASSERT_TRUE(d.wait_phase(Phase::Recording));
  // The entry comes once the password check has answered.
  ASSERT_TRUE(eventually([&] { return d.entries().size() == 1u; }));
  EXPECT_EQ(history::delete_all(*main::shell_history(d.shared)), 1u);
  ASSERT_TRUE(d.speak(d.speech("Deleted while it was spoken.")));
  d.key(kRightAltKey, false);
  ASSERT_TRUE(d.wait_phase(Phase::Ready));
  // The words are pasted all the same; the history stays empty.
  std::optional<std::string> text = *d.shared->last_text.lock();
  ASSERT_TRUE(text && !text->empty());
  EXPECT_EQ(entry_text("plain", *text), *text);
  EXPECT_TRUE(d.entries().empty());
  const std::optional<fs::path>& folder = d.shared->history.folder();
  ASSERT_TRUE(folder);
  EXPECT_TRUE(fs::is_empty(*folder));
}

// A non-modifier key held down repeats: X sends a press about every 40 ms.
// The microphone pulled away meanwhile ends the recording while the key is
// still down, with what was recorded, and no new recording starts.
TEST_F(DictationDesktop, PullingTheMicrophoneWhileARepeatingKeyIsHeld) {
  Settings settings = settings_for(Engine::Local);
  settings.hotkey = "F9";
  d.start_program({settings, tiny_model(), ""});
  ASSERT_TRUE(d.wait_until_listening());
  // Faster than the usual 40 ms, so that no pause between two repeats gives
  // the timers their turn by chance.
  d.repeat_keys(10ms);
  ASSERT_EQ(d.window->ask("focus plain"), "focused plain");
  d.key(kF9Key, true);
  ASSERT_TRUE(d.wait_phase(Phase::Recording));
  ASSERT_TRUE(d.speak(d.speech("The microphone goes away now.")));
  const uint64_t held = d.presses();
  ASSERT_TRUE(eventually([&] { return d.presses() >= held + 3; })) << "the held key repeats";
  ASSERT_TRUE(d.pull_microphone());
  const bool ended = d.wait_phase(Phase::Ready);
  d.key(kF9Key, false);
  ASSERT_TRUE(ended) << "the recording ended while the key was held";
  EXPECT_EQ(count_log("ravlen: StartRecording"), 1u);
  EXPECT_EQ(count_log("ravlen: FinishRecording"), 1u);
  EXPECT_EQ(*d.shared->last_error.lock(), strings::t(UiLang::En, "mic_stopped"));
  EXPECT_TRUE(d.shared->mic_settings.load());
  bool logged = false;
  for (const std::string& line : log_texts())
    logged |= line.starts_with("ravlen: microphone failed during the recording: Error(");
  EXPECT_TRUE(logged);
  // What was recorded before is recognised and kept.
  ASSERT_EQ(d.entries().size(), 1u);
  EXPECT_EQ(d.entries()[0].status, EntryStatus::Ok);
  EXPECT_TRUE(d.entries()[0].text && !d.entries()[0].text->empty());
}

TEST_F(DictationDesktop, ATooShortDictationIsDroppedWithoutATrace) {
  Settings quiet = settings_for(Engine::Local);
  quiet.sound_set = SoundSet::Off;  // no muted prefix: the recording is as short as the keys
  d.start_program({quiet, tiny_model(), ""});
  ASSERT_TRUE(d.wait_until_listening());
  ASSERT_EQ(d.window->ask("focus plain"), "focused plain");
  // A tap starts hands-free; the next press and release finishes it. The
  // four keys go in one batch, so the recording is as short as the program
  // makes it. A busy machine can still take the shortest kept length to get
  // there: that dictation is kept, as it must be, and the keys go again.
  bool dropped = false;
  std::string pasted;  // by the dictations that were long enough
  for (size_t attempt = 1; attempt <= 5 && !dropped; ++attempt) {
    d.shared->last_error.lock()->reset();  // a long silent one has "no signal"
    d.keys({{kRightAltKey, true}, {kRightAltKey, false}, {kRightAltKey, true}, {kRightAltKey, false}});
    ASSERT_TRUE(eventually([&] { return count_log("ravlen: FinishRecording") == attempt && d.phase() == Phase::Ready; }));
    const std::vector<Entry> kept = d.entries();
    dropped = kept.empty();
    if (dropped) break;
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_GE(kept[0].duration_s, main::kShortestRecording - 0.05);
    pasted += kept[0].text.value_or("");
    EXPECT_EQ(history::delete_all(*main::shell_history(d.shared)), 1u);
  }
  ASSERT_TRUE(dropped) << "every recording reached the shortest kept length";
  EXPECT_FALSE(d.shared->last_error.lock()->has_value());
  EXPECT_EQ(d.window->ask("text plain"), "text " + pasted);
}

TEST_F(DictationDesktop, APasswordEntryGetsNothingAndTheCloudNoConnection) {
  FakeCloudService service(answering_script());
  start(Engine::Cloud, nullptr, service.url());
  ASSERT_EQ(d.window->ask("focus password"), "focused password");
  dictate(d.speech("My secret password."));
  ASSERT_TRUE(eventually([&] { return d.shared->last_error.lock()->has_value(); }));
  EXPECT_EQ(*d.shared->last_error.lock(), strings::t(UiLang::En, "password_field"));
  ASSERT_TRUE(d.wait_phase(Phase::NoModel));
  EXPECT_TRUE(d.entries().empty());
  EXPECT_EQ(service.connections(), 0u);
  EXPECT_EQ(d.window->ask("text password"), "text ");
}

// The samples above -40 dBFS.
size_t audible(const std::vector<float>& x) {
  return static_cast<size_t>(std::count_if(x.begin(), x.end(), [](float v) { return std::abs(v) > 0.01f; }));
}

TEST_F(DictationDesktop, AWindowWithALargeTreeAndNoFocusLosesNoWords) {
  Settings quiet = settings_for(Engine::Local);
  quiet.sound_set = SoundSet::Off;  // no muted prefix: the recording holds all from its start
  d.start_program({quiet, tiny_model(), ""});
  ASSERT_TRUE(d.wait_until_listening());
  ASSERT_EQ(d.window->ask("show-list"), "list-active");
  // 0.6 s of quiet ahead of the words covers the lone key's 200 ms and
  // the opening of the microphone, nothing more.
  fs::path words = d.speech("One, two, three, four, five, six, seven, eight, nine, ten.");
  fs::path speech = words.parent_path() / "padded.wav";
  ASSERT_EQ(run_command({"sox", words.string(), speech.string(), "pad", "0.6", "0"}).value_or(-1), 0);

  // The words start with the press, not once the recording shows.
  d.key(kRightAltKey, true);
  ASSERT_TRUE(d.speak(speech));
  d.key(kRightAltKey, false);
  ASSERT_TRUE(eventually([&] { return !d.entries().empty() && d.entries()[0].status != EntryStatus::Recording; }));
  ASSERT_TRUE(d.wait_phase(Phase::Ready));
  Entry entry = d.entries()[0];
  EXPECT_EQ(entry.status, EntryStatus::Ok);
  EXPECT_EQ(count_log("ravlen: password field: not kept in the history"), 0u);

  Result<std::vector<float>> recorded = d.shared->history.load_audio(entry.id);
  ASSERT_TRUE(recorded.ok()) << recorded.error().text();
  Result<std::vector<float>> spoken = audio::load_wav_16k(speech, 16 << 20);
  ASSERT_TRUE(spoken.ok()) << spoken.error().text();
  ASSERT_GT(audible(*spoken), 16'000u);
  // A start held back until the check had answered lost the first words.
  EXPECT_GE(audible(*recorded), audible(*spoken) * 95 / 100);
}

TEST_F(DictationDesktop, ACloudThatDropsTheConnectionGivesTheLocalText) {
  FakeCloudService service({step::wait_for("start"), step::send(R"({"type":"ready","remaining_s":600})"),
                            step::wait_binaries(1), step::drop()});
  start(Engine::Cloud, tiny_model(), service.url());
  ASSERT_EQ(d.window->ask("focus plain"), "focused plain");
  dictate(d.speech("The connection will drop."));
  ASSERT_TRUE(eventually([&] { return !d.entries().empty() && d.entries()[0].status == EntryStatus::Ok; }));
  Entry entry = d.entries()[0];
  ASSERT_TRUE(entry.text && !entry.text->empty());
  EXPECT_NE(*entry.text, kScripted);
  EXPECT_EQ(entry_text("plain", *entry.text), *entry.text);
  EXPECT_EQ(d.shared->diag->snapshot_counts().counts["cloud:network"], 1u);
}

}  // namespace
}  // namespace ravlen::testing
