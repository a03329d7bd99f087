#pragma once
// Runs a newly unpacked program once, before anything is switched to it: it
// must answer "--version" with the version it was signed as and exit 0.
#include <chrono>
#include <filesystem>
#include <string>

#include "ravlen/error.h"

namespace ravlen::update {

// A program that answers later than this is stopped and counts as broken.
inline constexpr std::chrono::seconds kProbeLimit{30};

// Checks that `program` is a regular executable file (not a link), then runs
// it with "--version" and compares its first output line with `version`.
Status probe_program(const std::filesystem::path& program, const std::string& version);

}  // namespace ravlen::update
