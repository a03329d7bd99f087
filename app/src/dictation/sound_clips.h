#pragma once
// The built-in feedback clips: one per sound set and cue, raw 16-bit signed
// little-endian mono PCM at 22,050 Hz without a header. The clip data is
// synthesised at build time by tools/cue_clips/make_cue_clips.cpp, which
// reads the lengths below; this header needs nothing but the standard library
// so that the generator can include it.
#include <array>
#include <cstddef>
#include <cstdint>

namespace ravlen::sound {

inline constexpr uint32_t kClipRate = 22'050;

// Rows: the sets with sounds, in SoundSet order from SoftClick to
// UltraMinimal. Columns: Start, Stop, Error.
inline constexpr size_t kClipSets = 6;
inline constexpr size_t kClipCues = 3;

// The length of every clip in samples (its byte length is twice that).
inline constexpr std::array<std::array<uint32_t, kClipCues>, kClipSets> kClipSamples = {{
    {662, 662, 2426},    // soft-click
    {2426, 2426, 4631},  // pup
    {6174, 5292, 2646},  // bell
    {3528, 3528, 5292},  // warm-beep
    {2867, 2867, 5513},  // pelican
    {552, 552, 2646},    // ultra-minimal
}};

struct ClipBytes {
  const uint8_t* data;
  size_t size;
};

// The clips themselves, in the layout of kClipSamples (generated source).
extern const ClipBytes kClipTable[kClipSets][kClipCues];

}  // namespace ravlen::sound
