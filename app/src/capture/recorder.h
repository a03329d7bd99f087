#pragma once
// The recorder: a long-lived thread "ravlen-recorder" that turns microphone
// audio into 16 kHz mono blocks for one recording at a time, driven through
// the Recorder handle that the dictation thread owns.
//
// While a recording runs, every 100 ms the recorder takes what the microphone
// captured, converts it to 16 kHz and hands each block, in this order, to the
// speech detector, the history WAV file, the stream consumer and the in-memory
// copy of the whole recording.
#include <cstdint>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "history/history_wav.h"
#include "ravlen/audio.h"
#include "ravlen/channel.h"
#include "ravlen/clock.h"
#include "ravlen/error.h"
#include "ravlen/fatal.h"
#include "capture/recorder_mic.h"
#include "capture/vad.h"

namespace ravlen::recorder {

inline constexpr Duration kPumpInterval = std::chrono::milliseconds(100);
inline constexpr Duration kStartWait = std::chrono::seconds(6);
inline constexpr Duration kStopWait = std::chrono::seconds(3);
inline constexpr size_t kInitialRoom = 480'000;  // 30 s at 16 kHz

// A block of 16 kHz mono samples; never empty once sent.
using Block = std::vector<float>;

// What a stop returns.
struct Recording {
  std::optional<history::WavSink> wav;  // handed back with its count up to date
  std::vector<float> samples;           // the whole recording, muted prefix as zeros
  MicStatus mic;
  float peak = 0;  // largest absolute sample after the muted prefix
};

struct StartRequest {
  std::optional<Sender<Block>> consumer;
  std::optional<history::WavSink> wav;
  Duration mute{};
  OneshotSender<Status> reply;
};
struct StopRequest {
  OneshotSender<Recording> reply;
};
struct CancelRequest {};
// Gives the running recording its WAV file and stream consumer after the
// start; both first receive what was recorded before.
struct AttachRequest {
  std::optional<Sender<Block>> consumer;
  std::optional<history::WavSink> wav;
};
using RecorderCommand = std::variant<StartRequest, StopRequest, CancelRequest, AttachRequest>;

using SharedSpeech = Guarded<vad::SpeechState>;

// The handle. Owned by one caller; all its operations are made from that thread.
class Recorder {
 public:
  // Starts "ravlen-recorder"; a failure to start it is fatal.
  static Recorder spawn();

  // A handle over an existing request queue (the thread reading it is the caller's business).
  Recorder(Sender<RecorderCommand> requests, std::shared_ptr<MicShared> mic, std::shared_ptr<SharedSpeech> speech);
  Recorder(Recorder&&) noexcept = default;
  Recorder& operator=(Recorder&&) noexcept = default;

  // Starts a recording (replacing one that runs): success once the microphone
  // is open, else the opening's error, "recorder thread gone" or "the
  // microphone did not open" (no answer within 6 s).
  Status start(std::optional<Sender<Block>> consumer, std::optional<history::WavSink> wav, Duration mute);
  // Ends the recording and returns it; never fails (the empty Recording when
  // the thread is gone or does not answer within 3 s).
  Recording stop();
  // The recording of a stop that went unanswered, once the recorder has
  // answered it after all: until then the thread may still append to its
  // WAV file. Nothing while it has not (or when no stop is outstanding); only
  // the last unanswered stop is kept.
  std::optional<Recording> late_stop();
  // Ends the recording without delivering anything.
  void cancel();
  // Hands the running recording a consumer and a WAV file that it did not
  // have at the start (without one running, both are let go: the consumer
  // sees its stream end, the file is closed).
  void attach(std::optional<Sender<Block>> consumer, std::optional<history::WavSink> wav);
  // A copy of the speech detector's state.
  vad::SpeechState speech_state() const;
  // The microphone state, for check_mic.
  MicShared& mic() const { return *mic_; }

 private:
  Sender<RecorderCommand> requests_;
  std::optional<OneshotReceiver<Recording>> late_;
  std::shared_ptr<MicShared> mic_;
  std::shared_ptr<SharedSpeech> speech_;
};

// The recording in progress, owned by the recorder thread.
class ActiveRecording {
 public:
  ActiveRecording(MicHandle mic, std::optional<Sender<Block>> consumer, std::optional<history::WavSink> wav,
                  uint64_t muted, std::shared_ptr<SharedSpeech> speech);

  // Converts what the microphone captured since the last pump and feeds it.
  void pump();
  // Passes one block through the detector, the WAV file, the consumer and the copy.
  void feed(Block block);
  // Takes on a consumer and a WAV file, giving them the samples so far.
  void attach(std::optional<Sender<Block>> consumer, std::optional<history::WavSink> wav);
  // The last pump and the resampler's tail, then the recording.
  Recording finish(MicStatus mic);

  uint64_t muted() const { return muted_; }

 private:
  // Members are released in reverse order: the microphone first, the speech
  // state last.
  std::shared_ptr<SharedSpeech> speech_;
  std::optional<history::WavSink> wav_;
  std::optional<Sender<Block>> consumer_;
  std::vector<float> samples_;
  audio::Resampler resampler_;
  std::vector<float> spare_;  // keeps its room between pumps
  std::shared_ptr<CaptureBuffer> capture_;
  Sender<std::monostate> mic_stop_;
  uint64_t muted_;
  float peak_ = 0;
};

// The mute duration as a count of 16 kHz samples (truncated, 0 when negative).
uint64_t muted_samples(Duration mute);

// Body of "ravlen-recorder".
void recorder_thread_main(Receiver<RecorderCommand> requests, std::shared_ptr<MicShared> mic,
                          std::shared_ptr<SharedSpeech> speech);

}  // namespace ravlen::recorder
