#pragma once
// The feedback sound set chosen in the preferences.
#include <array>
#include <cstdint>
#include <string_view>

#include "ravlen/error.h"
#include "ravlen/json.h"

namespace ravlen {

enum class SoundSet : uint8_t { Off, SoftClick, Pup, Bell, WarmBeep, Pelican, UltraMinimal };

inline constexpr std::array<std::string_view, 7> kSoundSetNames = {
    "off", "soft-click", "pup", "bell", "warm-beep", "pelican", "ultra-minimal"};

inline std::string_view sound_set_name(SoundSet s) { return kSoundSetNames[static_cast<size_t>(s)]; }

// The names log lines show ("Pup", "UltraMinimal").
inline constexpr std::array<std::string_view, 7> kSoundSetDebugNames = {
    "Off", "SoftClick", "Pup", "Bell", "WarmBeep", "Pelican", "UltraMinimal"};

inline std::string_view sound_set_debug_name(SoundSet s) { return kSoundSetDebugNames[static_cast<size_t>(s)]; }

// Reads a sound set by the enumeration name rule (string, or one-member object with null).
Result<SoundSet> read_sound_set(const json::Json& value);

}  // namespace ravlen
