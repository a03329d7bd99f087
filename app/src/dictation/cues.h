#pragma once
// Playing a feedback cue of the user's sound set.
#include "dictation/sound.h"

namespace ravlen {
class Shared;
}

namespace ravlen::main {

// Reads the sound set under the settings lock and hands the cue to the sound
// worker; returns at once.
void play_cue(Shared& shared, sound::SoundCue cue);

}  // namespace ravlen::main
