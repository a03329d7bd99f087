#include "ravlen/diag_panic.h"

#include <dlfcn.h>
#include <execinfo.h>
#include <unwind.h>

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

#include "ravlen/diag_queue.h"
#include "ravlen/diag_upload.h"

namespace ravlen::diag {
namespace {

constexpr int kMaxFrames = 128;

struct Frames {
  void* pc[kMaxFrames];
  int count = 0;
};

// The code address that called fatal(): the frame after the one inside
// ravlen::fatal, as "{module}+0x{offset}" (the program carries no source
// positions for its fatal errors).
std::string fatal_caller(const Frames& frames) {
  void* fatal_start = reinterpret_cast<void*>(&ravlen::fatal);
  for (int i = 0; i + 1 < frames.count; ++i) {
    // A return address points after the call; step back into the call itself.
    auto* inside = static_cast<char*>(frames.pc[i]) - 1;
    if (_Unwind_FindEnclosingFunction(inside) != fatal_start) continue;
    void* caller = static_cast<char*>(frames.pc[i + 1]) - 1;
    Dl_info info{};
    if (dladdr(caller, &info) == 0 || !info.dli_fname) break;
    std::string module = fs::path(info.dli_fname).filename().string();
    auto offset = reinterpret_cast<uintptr_t>(caller) - reinterpret_cast<uintptr_t>(info.dli_fbase);
    return fmt::format("{}+0x{:x}", module, offset);
  }
  return "unknown";
}

std::string demangle(const char* name) {
  int status = 0;
  char* plain = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  std::string out = status == 0 && plain ? plain : name;
  std::free(plain);
  return out;
}

// One frame a line: the module's file name (never its folder, which may be
// inside the user's profile), the offset into it and the symbol when known.
std::string format_frames(const Frames& frames) {
  std::string out;
  for (int i = 0; i < frames.count; ++i) {
    auto pc = reinterpret_cast<uintptr_t>(frames.pc[i]);
    Dl_info info{};
    if (dladdr(frames.pc[i], &info) == 0 || !info.dli_fname) {
      out += fmt::format("{:>3}: 0x{:x}\n", i, pc);
      continue;
    }
    std::string module = fs::path(info.dli_fname).filename().string();
    auto rel = pc - reinterpret_cast<uintptr_t>(info.dli_fbase);
    if (info.dli_sname && info.dli_saddr) {
      auto off = pc - reinterpret_cast<uintptr_t>(info.dli_saddr);
      out += fmt::format("{:>3}: {}+0x{:x} {}+0x{:x}\n", i, module, rel, demangle(info.dli_sname), off);
    } else {
      out += fmt::format("{:>3}: {}+0x{:x}\n", i, module, rel);
    }
  }
  return out;
}

}  // namespace

void panic_hook(const ReportContext& context, const fs::path& reports_folder, const FatalInfo& info) noexcept {
  try {
    Frames frames;
    frames.count = backtrace(frames.pc, kMaxFrames);
    std::string location = info.location.empty() ? fatal_caller(frames) : info.location;
    std::string thread = info.thread_name ? *info.thread_name : (info.main_thread ? "main" : "unnamed");
    int64_t now = unix_now();
    Report report = build_panic_report(context, info.message, location, thread, format_frames(frames), now);
    (void)write_report_file(reports_folder, kKindPanic, report, now);
  } catch (...) {
  }
}

void install_panic_hook(ReportContext context, fs::path reports_folder) {
  auto previous = std::make_shared<FatalHook>();
  auto ctx = std::make_shared<const ReportContext>(std::move(context));
  auto folder = std::make_shared<const fs::path>(std::move(reports_folder));
  *previous = exchange_fatal_hook([ctx, folder, previous](const FatalInfo& info) {
    panic_hook(*ctx, *folder, info);
    if (*previous) (*previous)(info);
  });
}

}  // namespace ravlen::diag
