// The dictation loop with real engines: the tiny transducer through
// sherpa-onnx as the live local engine and as the fall-back, and real cloud
// jobs streaming to the fake cloud service on loopback.
#include <gtest/gtest.h>

#include "beast_websocket.h"
#include "dictation/dictation_fixture.h"
#include "fake_cloud.h"
#include "recognition/model_fixture.h"
#include "recognition/tiny_model.h"

namespace ravlen::testing {
namespace {

using tools::FakeCloudService;
using tools::ReceivedFrame;
namespace step = tools::step;

const char* kReady = R"({"type":"ready","remaining_s":600})";

class DictationEngines : public DictationFixture {
 protected:
  void load_tiny_model() {
    Result<RecognizerPtr> engine = testing::load_tiny_model();
    ASSERT_TRUE(engine.ok()) << engine.error().text();
    *shared->recognizer.write() = *engine;
    *shared->phase.lock() = Phase::Ready;
    recorder->script.samples = tiny_model_speech();
    ASSERT_FALSE(recorder->script.samples.empty());
  }
  // The one text pasted, which must not be empty.
  std::string the_pasted_text() {
    std::vector<std::string> pasted = paste.pasted();
    EXPECT_EQ(pasted.size(), 1u);
    EXPECT_TRUE(!pasted.empty() && !pasted[0].empty());
    return pasted.empty() ? std::string() : pasted[0];
  }

  platform::os::BeastWebSocketConnector connector_;
  platform::ScopedService<platform::WebSocketConnector> installed_{connector_};
};

TEST_F(DictationEngines, TheTinyModelRecognisesWhileRecordingAndTheTextIsPasted) {
  make(local_settings());
  load_tiny_model();
  hold(0, 3000);
  std::string text = the_pasted_text();
  std::vector<Entry> kept = entries();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].status, EntryStatus::Ok);
  EXPECT_EQ(kept[0].text, text);
  // The audio file reads back as what was recorded.
  Result<std::vector<float>> audio = shared->history.load_audio(kept[0].id);
  ASSERT_TRUE(audio.ok());
  EXPECT_EQ(audio->size(), recorder->script.samples.size());
}

TEST_F(DictationEngines, TheCloudTextIsPastedAndTheServiceGotTheAudio) {
  FakeCloudService service({step::wait_for("start"), step::send(kReady),
                            step::send(R"({"type":"partial","text":"scripted"})"), step::wait_for("end"),
                            step::send(R"({"type":"final","text":"scripted text","audio_s":2.2})"),
                            step::close(1000)});
  make(cloud_settings(), service.url());
  recorder->script.samples = tone(2.2);
  hold(0, 3000);
  EXPECT_EQ(paste.pasted(), std::vector<std::string>{"scripted text"});
  ASSERT_EQ(entries().size(), 1u);
  EXPECT_EQ(entries()[0].text, "scripted text");
  size_t samples = 0;
  for (const ReceivedFrame& f : service.frames())
    if (f.kind == ReceivedFrame::Kind::Binary) samples += f.payload.size() / 2;
  EXPECT_EQ(samples, recorder->script.samples.size());
  EXPECT_FALSE(shared->partial.lock()->has_value());
}

TEST_F(DictationEngines, ACloudThatDropsTheConnectionFallsBackToTheTinyModel) {
  FakeCloudService service({step::wait_for("start"), step::send(kReady), step::wait_binaries(1), step::drop()});
  make(cloud_settings(), service.url());
  load_tiny_model();
  hold(0, 3000);
  the_pasted_text();
  EXPECT_EQ(counted("cloud:network"), 1u);
  EXPECT_FALSE(last_error());
}

TEST_F(DictationEngines, InUseWhileSpeakingStopsTheRecordingWithinATick) {
  FakeCloudService service({step::wait_for("start"), step::send(kReady), step::wait_binaries(1),
                            step::send(R"({"type":"error","code":"in_use","message":"in_use"})"),
                            step::close(1008, "in_use")});
  make(cloud_settings(), service.url());
  load_model();
  press(0);
  // The user speaks; every pump is a chance for the refusal to arrive.
  for (int i = 1; i < 500 && phase() == Phase::Recording; ++i) {
    recorder->pump(tone(0.1));
    std::this_thread::sleep_for(2ms);
    tick(i * 100);
  }
  EXPECT_EQ(phase(), Phase::Ready);
  EXPECT_EQ(last_error(), en("cloud_in_use"));
  EXPECT_EQ(count_log("ravlen: cloud in use elsewhere, recording stopped"), 1u);
  EXPECT_TRUE(eventually([&] { return recorder->cancels.load() == 1; }));
  EXPECT_TRUE(entries().empty());
  EXPECT_TRUE(paste.pasted().empty());
}

// Right after sign-in a cloud dictation can start while the local model still
// loads. The load's end leaves the dictation's phase alone, so the timers of
// a recording keep running; the dictation's own end finds the model ready.
TEST_F(DictationEngines, AModelLoadEndingDuringAHandsFreeCloudDictationLeavesItsPhaseAlone) {
  TestModel model(TestModel::read_folder(tiny_model_dir(), {"encoder.int8.onnx", "decoder.int8.onnx",
                                                            "joiner.int8.onnx", "tokens.txt"}),
                  "https://127.0.0.1:9/model", {});
  model.install();
  Settings settings = cloud_settings();
  settings.threads = 1;
  make(settings);
  *shared->phase.lock() = Phase::Loading;
  press(0);
  release(100);
  ASSERT_EQ(phase(), Phase::HandsFree);
  main::model_load_thread_main(shared);
  ASSERT_EQ(count_log("ravlen: ready (test-model, 1 threads)"), 1u);
  EXPECT_EQ(phase(), Phase::HandsFree);
  // Speech, then 30 s without: the hands-free recording stops by itself.
  *recorder->speech->lock() = vad::SpeechState{{}, 31 * 16'000, 16'000, 0, true};
  tick(200);
  EXPECT_EQ(count_log("ravlen: hands-free: 30 s without speech, stopping"), 1u);
  EXPECT_EQ(actions(), (std::vector<std::string>{"StartRecording", "HandsFree", "FinishRecording"}));
  EXPECT_EQ(paste.pasted(), std::vector<std::string>{"cloud text"});
  EXPECT_EQ(phase(), Phase::Ready);
}

}  // namespace
}  // namespace ravlen::testing
