#pragma once
// Feedback sounds. Each sound set has three cues (Start, Stop, Error), built
// into the program as clips; sound::play hands one to the sound worker
// (thread "ravlen-sound"), which plays the clips it receives one at a time on
// the default audio output. Every clip plays on its own short-lived
// "ravlen-cue" thread, so that an output device that hangs is given up after
// the clip's length plus 2 s and later clips still play.
//
// A recording played from the history can last minutes; a cue must not wait
// behind it (a dictation's Start cue would come late and be heard by the
// microphone). So a cue cuts short every recording requested before it, the
// one playing and any still waiting; cues keep their order among themselves.
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <vector>

#include "ravlen/channel.h"
#include "ravlen/error.h"
#include "ravlen/platform/audio_out.h"
#include "dictation/sound_clips.h"
#include "dictation/sound_set.h"

namespace ravlen::sound {

enum class SoundCue : uint8_t { Start, Stop, Error };

// "Start", "Stop", "Error".
std::string_view cue_debug_name(SoundCue cue);

enum class ClipKind : uint8_t { Cue, Recording };

// A request to the sound worker: mono samples, nominally within -1.0 to 1.0,
// shared read-only, at `rate` Hz (22,050 for cues, 16,000 for a recording
// played from the history).
struct CueClip {
  std::shared_ptr<const std::vector<float>> samples;
  uint32_t rate = 0;
  ClipKind kind = ClipKind::Cue;
};

// Ends a playback early: a value sent, or the sender dropped.
using StopReceiver = OneshotReceiver<bool>;

using SoundSender = Sender<CueClip>;

// The raw bytes of a built-in clip; empty for the set Off.
std::span<const uint8_t> clip_bytes(SoundSet set, SoundCue cue);

// 16-bit signed little-endian samples as floats s / 32768. A trailing odd
// byte is ignored.
std::vector<float> pcm16_to_float(std::span<const uint8_t> bytes);

// Logs the cue and asks the sound worker to play it; returns at once. The set
// Off plays and logs nothing; a worker that is gone drops the clip.
void play(const SoundSender& sound, SoundSet set, SoundCue cue);

// Starts "ravlen-sound" and returns the sender of its channel. The worker ends
// when every sender is gone. Failing to start the thread is fatal.
SoundSender spawn_sound_thread();

// The worker loop: plays each clip in arrival order, except that a cue cuts
// short the recordings before it; logs the first failure of the run as
// "ravlen: sound unavailable: ..." and no later ones.
void sound_thread_main(Receiver<CueClip> clips);

// The body of one "ravlen-cue" thread: plays the clip and sends the outcome.
void cue_thread_main(OneshotSender<Status> result, std::shared_ptr<const std::vector<float>> samples, uint32_t rate,
                     std::shared_ptr<StopReceiver> stop = nullptr);

// Plays one clip to its end (or, given `stop`, until it is told to stop) on
// the default output device, in the device's own format, rate and channel
// count, then stops the stream.
Status play_clip(std::span<const float> samples, uint32_t rate, StopReceiver* stop = nullptr);

// Linear interpolation from `from` Hz to `to` Hz; the clip unchanged when the
// rates are equal.
std::vector<float> resample_linear(std::span<const float> x, uint32_t from, uint32_t to);

// What the player thread shares with the output callback of one clip.
struct PlayerState {
  std::vector<float> out;  // the clip at the device's rate; not changed once playing
  uint16_t channels = 1;
  std::mutex mutex;
  uint64_t position = 0;  // frames handed out so far, also past the end; under mutex
};

// Output callbacks by the device's sample format: each frame gets the clip's
// next sample on every channel, silence after the end. A last piece shorter
// than a frame counts as a frame.
void write_output_f32(PlayerState& player, std::span<float> data);
void write_output_i16(PlayerState& player, std::span<int16_t> data);
void write_output_u16(PlayerState& player, std::span<uint16_t> data);
void write_output_i32(PlayerState& player, std::span<int32_t> data);

// The error callback: logs "ravlen: sound stream error: ..."; playback goes on.
void log_stream_error(const platform::StreamError& error);

}  // namespace ravlen::sound
