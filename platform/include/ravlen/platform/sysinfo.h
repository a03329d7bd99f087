#pragma once
// System information: processor count, the user's preferred interface
// languages, random bytes, the system's release and host name.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "ravlen/platform/service.h"

namespace ravlen::platform {

class SysInfo {
 public:
  virtual ~SysInfo() = default;
  // Logical processors (at least 1).
  virtual unsigned cpu_count() const = 0;
  // The preferred interface languages, most preferred first, as BCP 47-like
  // tags ("ru-RU", "en"): LANGUAGE's list, then LC_ALL, LC_MESSAGES, LANG
  // ("C" and "POSIX" decide nothing and are left out).
  virtual std::vector<std::string> preferred_ui_languages() const = 0;
  // Fills out with random bytes from the system's generator; false on failure.
  virtual bool random_bytes(std::span<uint8_t> out) const = 0;
  // The kernel release ("6.1.0-18-amd64").
  virtual std::string os_release() const = 0;
  virtual std::string host_name() const = 0;
};

inline SysInfo& sysinfo() { return service<SysInfo>(); }

}  // namespace ravlen::platform
