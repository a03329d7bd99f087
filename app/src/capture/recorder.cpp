/*
 * Runs recordings on one thread, which takes commands from a queue and pumps the microphone
 * whenever 100 ms pass without one. The Recorder handle sends the commands and waits a limited
 * time for the replies to start and stop. ActiveRecording lives on the recorder thread alone, so
 * its members need no lock; the capture buffer, the speech state and MicShared are shared with
 * other threads and are guarded or atomic. Destroying an ActiveRecording drops its stop sender,
 * and that is what makes the microphone thread close its stream.
 */
#include "capture/recorder.h"

#include <cmath>
#include <limits>

#include "shell/clock_wait.h"
#include "ravlen/log.h"
#include "ravlen/thread.h"

namespace ravlen::recorder {
namespace {

void handle_start(StartRequest req, std::optional<ActiveRecording>& active, MicShared& mic_shared,
                  const std::shared_ptr<MicShared>& mic, const std::shared_ptr<SharedSpeech>& speech) {
  // The old recording goes first, so its microphone is told to close and it can no longer feed the
  // speech state reset below. The active flag is cleared before start_mic_thread(), which sets it
  // again.
  active.reset();
  mic_shared.active.store(false);
  speech->lock()->reset();
  auto opened = start_mic_thread(mic);
  if (!opened) {
    // The consumer sees the end of its stream and the WAV file is closed.
    req.consumer.reset();
    req.wav.reset();
    req.reply.send(opened.error());
    return;
  }
  active.emplace(std::move(*opened), std::move(req.consumer), std::move(req.wav), muted_samples(req.mute), speech);
  if (!req.reply.send(Status{})) {
    // The caller stopped waiting and was told that the microphone did not
    // open: a recording it does not know of must not keep the microphone on.
    // As on a cancel, the microphone stops counting as active before it is
    // closed, so that whoever sees the stream closed also sees it inactive.
    mic_shared.active.store(false);
    active.reset();
  }
}

void handle_stop(StopRequest req, std::optional<ActiveRecording>& active, MicShared& mic_shared) {
  // Must come before the flag is cleared, because check_mic() reports Ok for an inactive
  // microphone and a stall or error would be lost.
  MicStatus status = check_mic(mic_shared);
  mic_shared.active.store(false);
  if (!active) {
    req.reply.send(Recording{});
    return;
  }
  // The reply goes out before the reset lets go of the microphone, so the caller does not wait for
  // that.
  req.reply.send(active->finish(std::move(status)));
  active.reset();
}

}  // namespace

// At 16 kHz, 0.5 s gives 8000 samples. The negated comparison also sends NaN to 0. The large
// literal rounds to 2^64 as a double, so every value that reaches the cast fits; casting a larger
// one would be undefined.
uint64_t muted_samples(Duration mute) {
  const double v = std::chrono::duration<double>(mute).count() * audio::kRate;
  if (!(v > 0)) return 0;
  if (v >= 18'446'744'073'709'551'615.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(v);
}

ActiveRecording::ActiveRecording(MicHandle mic, std::optional<Sender<Block>> consumer,
                                 std::optional<history::WavSink> wav, uint64_t muted,
                                 std::shared_ptr<SharedSpeech> speech)
    : speech_(std::move(speech)),
      wav_(std::move(wav)),
      consumer_(std::move(consumer)),
      resampler_(mic.rate, audio::kRate),
      capture_(std::move(mic.capture)),
      mic_stop_(std::move(mic.stop)),
      muted_(muted) {
  samples_.reserve(kInitialRoom);
}

void ActiveRecording::pump() {
  // Clearing keeps the capacity, and the swap gives the emptied buffer to the audio callback. The
  // mutex is held only for the swap, while resampling runs outside it.
  spare_.clear();
  {
    std::lock_guard l(capture_->mutex);
    capture_->samples.swap(spare_);
  }
  feed(resampler_.push(spare_));
}

void ActiveRecording::feed(Block block) {
  if (block.empty()) return;
  // The length of the copy is the position in the recording. With 8000 muted samples and 7000
  // already stored, a block of 1600 has its first 1000 zeroed, and only the other 600 count
  // towards the peak.
  const uint64_t total = samples_.size();
  size_t zeroed = 0;
  if (total < muted_) {
    zeroed = static_cast<size_t>(std::min<uint64_t>(block.size(), muted_ - total));
    std::fill_n(block.begin(), zeroed, 0.0f);
  }
  for (size_t i = zeroed; i < block.size(); ++i) {
    const float a = std::abs(block[i]);
    if (a > peak_) peak_ = a;  // false for NaN
  }
  speech_->lock()->push(block);
  if (wav_) wav_->append_samples(block);
  if (consumer_) consumer_->send(block);  // a consumer that went away is no reason to stop
  samples_.insert(samples_.end(), block.begin(), block.end());
}

// The backlog is delivered before the member is set, and feed() runs on the same thread, so the
// new receiver gets each sample once and in order. An absent argument leaves the current file or
// consumer in place.
void ActiveRecording::attach(std::optional<Sender<Block>> consumer, std::optional<history::WavSink> wav) {
  if (wav) {
    wav->append_samples(samples_);
    wav_ = std::move(wav);
  }
  if (consumer) {
    // In pieces the size of a pump's, as the stream would have had them.
    constexpr size_t kPiece = audio::kRate / 10;
    for (size_t at = 0; at < samples_.size(); at += kPiece) {
      const size_t end = std::min(samples_.size(), at + kPiece);
      consumer->send(Block(samples_.begin() + static_cast<ptrdiff_t>(at), samples_.begin() + static_cast<ptrdiff_t>(end)));
    }
    consumer_ = std::move(consumer);
  }
}

Recording ActiveRecording::finish(MicStatus mic) {
  // The pump has to precede the flush, since the resampler's tail follows the last captured audio.
  // Afterwards the samples and the WAV file have been moved out and the object is spent.
  pump();
  feed(resampler_.flush());
  Recording r;
  r.wav = std::move(wav_);
  // A moved-from optional still holds a value, so it is emptied explicitly.
  wav_.reset();
  r.samples = std::move(samples_);
  r.mic = std::move(mic);
  r.peak = peak_;
  return r;
}

void recorder_thread_main(Receiver<RecorderCommand> requests, std::shared_ptr<MicShared> mic,
                          std::shared_ptr<SharedSpeech> speech) {
  std::optional<ActiveRecording> active;
  for (;;) {
    // The deadline is set anew on each pass, so a command postpones the pump. The audio stays in
    // the capture buffer until the next timeout or finish().
    Received<RecorderCommand> got = recv_by(requests, clock().now() + kPumpInterval);
    if (got.status == RecvStatus::Timeout) {
      if (active) active->pump();
      continue;
    }
    // The queue disconnects once its senders are gone, which is how the detached thread ends.
    if (got.status == RecvStatus::Disconnected) break;
    RecorderCommand& cmd = *got.value;
    if (auto* start = std::get_if<StartRequest>(&cmd)) {
      handle_start(std::move(*start), active, *mic, mic, speech);
    } else if (auto* stop = std::get_if<StopRequest>(&cmd)) {
      handle_stop(std::move(*stop), active, *mic);
    } else if (auto* attach = std::get_if<AttachRequest>(&cmd)) {
      if (active) active->attach(std::move(attach->consumer), std::move(attach->wav));
    } else {
      mic->active.store(false);
      active.reset();
    }
  }
  active.reset();
}

Recorder Recorder::spawn() {
  auto [tx, rx] = channel<RecorderCommand>();
  auto mic = std::make_shared<MicShared>();
  auto speech = std::make_shared<SharedSpeech>("speech state");
  auto rx_box = std::make_shared<Receiver<RecorderCommand>>(std::move(rx));
  auto thread = spawn_named("ravlen-recorder", [rx_box, mic, speech] {
    recorder_thread_main(std::move(*rx_box), mic, speech);
  });
  if (!thread) fatal(fmt::format("spawn recorder thread: {}", thread.error().text()));
  thread->detach();
  return Recorder(std::move(tx), std::move(mic), std::move(speech));
}

Recorder::Recorder(Sender<RecorderCommand> requests, std::shared_ptr<MicShared> mic,
                   std::shared_ptr<SharedSpeech> speech)
    : requests_(std::move(requests)), mic_(std::move(mic)), speech_(std::move(speech)) {}

Status Recorder::start(std::optional<Sender<Block>> consumer, std::optional<history::WavSink> wav, Duration mute) {
  auto [reply_tx, reply_rx] = oneshot<Status>();
  if (!requests_.send(StartRequest{std::move(consumer), std::move(wav), mute, std::move(reply_tx)})) {
    return Error("recorder thread gone");
  }
  Received<Status> got = recv_by(reply_rx, clock().now() + kStartWait);
  // Two guards cover a late opening: if the reply channel is already gone, handle_start() fails to
  // answer and closes the recording itself; if the answer slipped in just after the deadline, the
  // cancel ends it.
  if (!got.ok()) {
    // Should the recording open after all, it must not run unseen.
    requests_.send(CancelRequest{});
    return Error("the microphone did not open");
  }
  return std::move(*got.value);
}

Recording Recorder::stop() {
  auto [reply_tx, reply_rx] = oneshot<Recording>();
  if (!requests_.send(StopRequest{std::move(reply_tx)})) return Recording{};
  Received<Recording> got = recv_by(reply_rx, clock().now() + kStopWait);
  if (!got.ok()) {
    log("ravlen: recorder did not answer the stop in 3s");
    // Only a timeout can still be answered; after a disconnect there is nothing to wait for.
    if (got.status == RecvStatus::Timeout) late_ = std::move(reply_rx);
    Recording empty;
    empty.mic = MicStatus::stalled();
    return empty;
  }
  return std::move(*got.value);
}

std::optional<Recording> Recorder::late_stop() {
  if (!late_) return std::nullopt;
  Received<Recording> got = late_->try_recv();
  // Here Timeout means no answer yet, so the receiver is kept for the next call. An answer or a
  // disconnect uses it up.
  if (got.status == RecvStatus::Timeout) return std::nullopt;
  late_.reset();
  if (!got.ok()) return std::nullopt;
  return std::move(*got.value);
}

void Recorder::cancel() { requests_.send(CancelRequest{}); }

void Recorder::attach(std::optional<Sender<Block>> consumer, std::optional<history::WavSink> wav) {
  requests_.send(AttachRequest{std::move(consumer), std::move(wav)});
}

vad::SpeechState Recorder::speech_state() const { return *speech_->lock(); }

}  // namespace ravlen::recorder
