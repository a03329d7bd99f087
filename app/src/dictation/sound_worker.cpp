// The sound worker and the clip player.
#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>

#include "shell/clock_wait.h"
#include "ravlen/clock.h"
#include "ravlen/fatal.h"
#include "ravlen/log.h"
#include "ravlen/platform/service.h"
#include "ravlen/thread.h"
#include "dictation/sound.h"

namespace ravlen::sound {
namespace {

using platform::SampleFormat;

// How much longer than the clip the worker waits before giving a player up.
constexpr Duration kHangMargin = std::chrono::seconds(2);
// How long the stream stays open past the clip's end.
constexpr Duration kTail = std::chrono::milliseconds(120);

Duration seconds(double s) {
  return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(s));
}

int16_t to_i16(float v) {
  const float x = v * 32'768.0f;
  if (std::isnan(x)) return 0;
  if (x >= 32'767.0f) return 32'767;
  if (x <= -32'768.0f) return -32'768;
  return static_cast<int16_t>(x);  // truncates toward zero
}

uint16_t to_u16(float v) { return static_cast<uint16_t>(static_cast<uint16_t>(to_i16(v)) ^ 0x8000u); }

int32_t to_i32(float v) {
  const double x = static_cast<double>(v) * 2'147'483'648.0;
  if (std::isnan(x)) return 0;
  if (x >= 2'147'483'647.0) return std::numeric_limits<int32_t>::max();
  if (x <= -2'147'483'648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(x);
}

template <typename T, typename Convert>
void write_frames(PlayerState& player, std::span<T> data, Convert convert) {
  std::lock_guard l(player.mutex);
  const size_t channels = std::max<size_t>(player.channels, 1);
  const uint64_t end = player.out.size();
  for (size_t j = 0; j < data.size(); j += channels) {
    const float v = player.position < end ? player.out[player.position] : 0.0f;
    ++player.position;
    std::fill(data.begin() + j, data.begin() + std::min(j + channels, data.size()), convert(v));
  }
}

// The data callback for the device's format, or nothing for one we refuse.
std::optional<platform::OutputDataCallback> data_callback(SampleFormat format, std::shared_ptr<PlayerState> player) {
  auto bind = [player](auto fn, auto tag) -> platform::OutputDataCallback {
    using T = decltype(tag);
    return [player, fn](void* data, size_t count) { fn(*player, std::span<T>(static_cast<T*>(data), count)); };
  };
  switch (format) {
    case SampleFormat::F32: return bind(write_output_f32, float{});
    case SampleFormat::I16: return bind(write_output_i16, int16_t{});
    case SampleFormat::U16: return bind(write_output_u16, uint16_t{});
    case SampleFormat::I32: return bind(write_output_i32, int32_t{});
    default: return std::nullopt;
  }
}

// A clip playing on its own "ravlen-cue" thread.
struct Player {
  OneshotReceiver<Status> result;
  Instant end;       // when the clip has been heard to its end
  Instant deadline;  // when a player that has not answered is given up
};

// Starts the clip on a new "ravlen-cue" thread; the times count from now.
Result<Player> start_player(const CueClip& clip, std::shared_ptr<StopReceiver> stop) {
  const double length_s =
      static_cast<double>(clip.samples->size()) / static_cast<double>(clip.rate == 0 ? 1 : clip.rate);
  const Instant now = clock().now();
  auto [result_tx, result_rx] = oneshot<Status>();
  auto result = std::make_shared<OneshotSender<Status>>(std::move(result_tx));
  auto thread = spawn_named("ravlen-cue", [result, samples = clip.samples, rate = clip.rate, stop] {
    cue_thread_main(std::move(*result), samples, rate, stop);
  });
  if (!thread) return thread.error();
  thread->detach();
  return Player{std::move(result_rx), now + seconds(length_s) + kTail, now + seconds(length_s) + kHangMargin};
}

// The player's outcome, waited for until `deadline`; a player that does not
// answer in time is left to itself.
Status outcome(Player& player, Instant deadline) {
  Received<Status> got = recv_by(player.result, deadline);
  if (got.ok()) return std::move(*got.value);
  return Error("sound output hung");
}

bool is_empty(const CueClip& clip) { return !clip.samples || clip.samples->empty(); }

// Queues a received clip. A cue drops the recordings queued before it;
// empty clips are dropped.
void enqueue(std::deque<CueClip>& pending, CueClip clip) {
  if (is_empty(clip)) return;
  if (clip.kind == ClipKind::Cue) std::erase_if(pending, [](const CueClip& c) { return c.kind == ClipKind::Recording; });
  pending.push_back(std::move(clip));
}

Status play_cue(const CueClip& clip) {
  Result<Player> player = start_player(clip, nullptr);
  if (!player) return player.error();
  return outcome(*player, player->deadline);
}

// Plays a recording while taking in new clips; the first cue stops it.
Status play_recording(const CueClip& clip, Receiver<CueClip>& clips, std::deque<CueClip>& pending) {
  auto [stop_tx, stop_rx] = oneshot<bool>();
  Result<Player> player = start_player(clip, std::make_shared<StopReceiver>(std::move(stop_rx)));
  if (!player) return player.error();
  for (;;) {
    // Times out once the recording has been heard; ends at once when no
    // sender is left.
    Received<CueClip> got = recv_by(clips, player->end);
    if (!got.ok()) break;
    const bool cue = !is_empty(*got.value) && got.value->kind == ClipKind::Cue;
    enqueue(pending, std::move(*got.value));
    if (cue) {
      (void)stop_tx.send(true);
      return outcome(*player, std::min(player->deadline, clock().now() + kHangMargin));
    }
  }
  return outcome(*player, player->deadline);
}

}  // namespace

void write_output_f32(PlayerState& player, std::span<float> data) {
  write_frames(player, data, [](float v) { return v; });
}
void write_output_i16(PlayerState& player, std::span<int16_t> data) { write_frames(player, data, to_i16); }
void write_output_u16(PlayerState& player, std::span<uint16_t> data) { write_frames(player, data, to_u16); }
void write_output_i32(PlayerState& player, std::span<int32_t> data) { write_frames(player, data, to_i32); }

void log_stream_error(const platform::StreamError& error) { logf("ravlen: sound stream error: {}", error.text()); }

std::vector<float> resample_linear(std::span<const float> x, uint32_t from, uint32_t to) {
  const uint64_t n = x.size();
  if (n == 0 || from == to || from == 0 || to == 0) return {x.begin(), x.end()};
  const uint64_t m = n * to / from;
  std::vector<float> out(m);
  for (uint64_t i = 0; i < m; ++i) {
    const double s = static_cast<double>(i) * from / to;
    const uint64_t b = std::min(static_cast<uint64_t>(s), n - 1);
    const uint64_t o = std::min(b + 1, n - 1);
    const auto frac = static_cast<float>(s - std::floor(s));
    out[i] = x[b] + (x[o] - x[b]) * frac;
  }
  return out;
}

Status play_clip(std::span<const float> samples, uint32_t rate, StopReceiver* stop) {
  if (rate == 0) return Error("clip sample rate 0");
  auto device = platform::service<platform::AudioOut>().default_output_device();
  if (!device) return Error("no output device", device.error());
  if (!*device) return Error("no output device");
  auto config = (*device)->default_output_config();
  if (!config) return config.error();
  if (config->rate == 0 || config->channels == 0) {
    return errorf("output configuration {} Hz, {} channels", config->rate, config->channels);
  }

  auto player = std::make_shared<PlayerState>();
  player->out = resample_linear(samples, rate, config->rate);
  player->channels = config->channels;
  auto on_data = data_callback(config->format, player);
  if (!on_data) return errorf("output format {}", platform::sample_format_name(config->format));

  auto stream = (*device)->build_output_stream(*config, std::move(*on_data),
                                               [](const platform::StreamError& e) { log_stream_error(e); });
  if (!stream) return stream.error();
  if (Status st = (*stream)->start(); !st) return st.error();
  const double played_s = static_cast<double>(player->out.size()) / static_cast<double>(config->rate);
  const Duration playing = seconds(played_s) + kTail;
  if (stop) {
    (void)recv_by(*stop, clock().now() + playing);
  } else {
    clock().sleep_for(playing);
  }
  stream->reset();  // stops playback
  return {};
}

void cue_thread_main(OneshotSender<Status> result, std::shared_ptr<const std::vector<float>> samples, uint32_t rate,
                     std::shared_ptr<StopReceiver> stop) {
  Status outcome = play_clip(*samples, rate, stop.get());
  (void)result.send(std::move(outcome));
}

void sound_thread_main(Receiver<CueClip> clips) {
  bool reported = false;
  std::deque<CueClip> pending;
  for (;;) {
    if (pending.empty()) {
      std::optional<CueClip> clip = clips.recv();
      if (!clip) return;
      enqueue(pending, std::move(*clip));
      continue;
    }
    // Whatever else has come in first, so that a cue drops the recordings before it.
    for (Received<CueClip> more = clips.try_recv(); more.ok(); more = clips.try_recv()) {
      enqueue(pending, std::move(*more.value));
    }
    CueClip next = std::move(pending.front());
    pending.pop_front();
    Status outcome = next.kind == ClipKind::Recording ? play_recording(next, clips, pending) : play_cue(next);
    if (outcome || reported) continue;
    logf("ravlen: sound unavailable: {}", outcome.error().text());
    reported = true;
  }
}

SoundSender spawn_sound_thread() {
  auto [tx, rx] = channel<CueClip>();
  auto clips = std::make_shared<Receiver<CueClip>>(std::move(rx));
  auto thread = spawn_named("ravlen-sound", [clips] { sound_thread_main(std::move(*clips)); });
  if (!thread) fatal("spawn sound thread");
  thread->detach();
  return std::move(tx);
}

}  // namespace ravlen::sound
