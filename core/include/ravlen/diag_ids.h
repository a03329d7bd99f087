#pragma once
// Identifiers and time texts shared by reports, the settings and the log.
#include <cstdint>
#include <string>

namespace ravlen::diag {

// Unix seconds as YYYY-MM-DDTHH:MM:SSZ in UTC (proleptic Gregorian calendar;
// the year zero-padded to 4 digits).
std::string format_utc_timestamp(int64_t unix_seconds);

// A new random installation id: 16 random bytes with the version-4 and
// variant bits set, as lower-case hex in groups of 8-4-4-4-12 (36 characters).
// Never fails: falls back to other sources of randomness.
std::string new_install_id();

}  // namespace ravlen::diag
