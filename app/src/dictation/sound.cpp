/*
 * Looks up a built-in clip by set and cue, converts its bytes to float samples and queues them for
 * the sound worker, so the caller never waits for playback.
 */
#include "dictation/sound.h"

#include "ravlen/log.h"

namespace ravlen::sound {

std::string_view cue_debug_name(SoundCue cue) {
  switch (cue) {
    case SoundCue::Start: return "Start";
    case SoundCue::Stop: return "Stop";
    case SoundCue::Error: break;
  }
  return "Error";
}

std::span<const uint8_t> clip_bytes(SoundSet set, SoundCue cue) {
  if (set == SoundSet::Off) return {};
  // Off has no row, so the sets shift down by one: Pup, value 2, uses row 1.
  const ClipBytes& clip = kClipTable[static_cast<size_t>(set) - 1][static_cast<size_t>(cue)];
  return {clip.data, clip.size};
}

std::vector<float> pcm16_to_float(std::span<const uint8_t> bytes) {
  std::vector<float> out(bytes.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) {
    // The low byte comes first: 00 80 gives 0x8000, which is -32768 and becomes -1.0.
    const auto s = static_cast<int16_t>(static_cast<uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
    out[i] = static_cast<float>(s) / 32'768.0f;
  }
  return out;
}

void play(const SoundSender& sound, SoundSet set, SoundCue cue) {
  if (set == SoundSet::Off) return;
  logf("ravlen: sound {} ({})", cue_debug_name(cue), sound_set_debug_name(set));
  auto samples = std::make_shared<const std::vector<float>>(pcm16_to_float(clip_bytes(set, cue)));
  (void)sound.send(CueClip{std::move(samples), kClipRate});
}

}  // namespace ravlen::sound
