/*
 * Maps a JSON name to its enumerator by table index, so both orders must match.
 */
#include "dictation/sound_set.h"

namespace ravlen {

Result<SoundSet> read_sound_set(const json::Json& value) {
  auto i = json::read_name(value, kSoundSetNames);
  if (!i) return i.error();
  return static_cast<SoundSet>(*i);
}

}  // namespace ravlen
