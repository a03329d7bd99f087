/*
 * Copies the sound set out first, so playback starts without the settings lock.
 */
#include "dictation/cues.h"

#include "shell/shared.h"

namespace ravlen::main {

void play_cue(Shared& shared, sound::SoundCue cue) {
  SoundSet set = shared.settings.lock()->sound_set;
  sound::play(shared.sound, set, cue);
}

}  // namespace ravlen::main
