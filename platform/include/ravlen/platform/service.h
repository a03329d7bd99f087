#pragma once
// The process-wide platform services. Each interface (Folders, SysInfo, ...)
// has one slot; the program installs the Linux implementations at start
// (platform::os::install_defaults), tests install doubles with ScopedService.
#include <atomic>
#include <typeinfo>

#include "ravlen/fatal.h"

namespace ravlen::platform {

template <typename I>
struct ServiceSlot {
  static inline std::atomic<I*> ptr{nullptr};
};

// The installed implementation; fatal when none is installed.
template <typename I>
I& service() {
  I* p = ServiceSlot<I>::ptr.load(std::memory_order_acquire);
  if (!p) fatal(fmt::format("platform service not installed: {}", typeid(I).name()));
  return *p;
}

template <typename I>
I* try_service() {
  return ServiceSlot<I>::ptr.load(std::memory_order_acquire);
}

// Installs impl (not owned; it must outlive its use) and returns the previous one.
template <typename I>
I* install(I* impl) {
  return ServiceSlot<I>::ptr.exchange(impl, std::memory_order_acq_rel);
}

// Installs an implementation for the lifetime of this object, then restores
// the previous one.
template <typename I>
class ScopedService {
 public:
  explicit ScopedService(I& impl) : previous_(install<I>(&impl)) {}
  ~ScopedService() { install<I>(previous_); }
  ScopedService(const ScopedService&) = delete;
  ScopedService& operator=(const ScopedService&) = delete;

 private:
  I* previous_;
};

namespace os {
// Installs the Linux implementation of every platform service (program start).
void install_defaults();
}  // namespace os

}  // namespace ravlen::platform
