#pragma once
// The window that has the keyboard focus, its process, and whether that
// process runs with more rights than ours (then simulated input is dropped).
#include <cstdint>
#include <optional>

#include "ravlen/platform/service.h"

namespace ravlen::platform {

// A top-level window; 0 is no window.
using WindowId = uint64_t;

// The level of rights a process runs with (the medium level is the user's own).
inline constexpr uint32_t kMediumIntegrity = 0x2000;
inline constexpr uint32_t kHighIntegrity = 0x3000;

// A process's level, or why it could not be read.
struct IntegrityLevel {
  std::optional<uint32_t> level;  // none: the query failed
  bool access_denied = false;     // the failure was a refusal
};

class Foreground {
 public:
  virtual ~Foreground() = default;
  // The foreground (active) top-level window, 0 when there is none.
  virtual WindowId foreground_window() = 0;
  // The id of the process that owns the window, 0 when unknown.
  virtual uint32_t window_process(WindowId window) = 0;
  virtual uint32_t own_process() = 0;
  virtual IntegrityLevel integrity_level(uint32_t pid) = 0;
};

inline Foreground& foreground() { return service<Foreground>(); }

}  // namespace ravlen::platform
