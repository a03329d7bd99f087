#pragma once
// Spoken words for dictation tests: made with espeak-ng and sox, played into
// the virtual microphone's uplink ("mic_in") of a test PulseAudio server.
#include <chrono>
#include <filesystem>
#include <map>
#include <string>

#include "daemons.h"

namespace ravlen::testing {

// Writes the words as "{name}.wav" in the folder: 16 kHz mono 16-bit.
inline std::filesystem::path make_speech(const std::filesystem::path& folder, const std::string& name,
                                         const std::string& words, const std::map<std::string, std::string>& env) {
  auto raw = folder / (name + "-raw.wav");
  auto out = folder / (name + ".wav");
  (void)run_command({"espeak-ng", "-v", "en-us", "-s", "160", "-w", raw.string(), words}, env);
  (void)run_command({"sox", "-D", raw.string(), "-r", "16000", "-c", "1", "-b", "16", "-e", "signed-integer",
                     out.string()},
                    env);
  return out;
}

// Plays the file into the microphone; returns once it has been played.
inline bool speak_into_microphone(const std::filesystem::path& file, const std::map<std::string, std::string>& env) {
  auto rc = run_command({"paplay", "--device=mic_in", file.string()}, env, std::chrono::seconds(30));
  return rc.ok() && *rc == 0;
}

}  // namespace ravlen::testing
