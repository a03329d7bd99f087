/*
 * Reports a fatal error and turns it into a FatalError exception, which run_main maps to the
 * return value 101. A process-wide hook, guarded by a mutex, sees the error before the line goes
 * to stderr. The per-thread in_fatal flag is set for the whole report, so a nested fatal error
 * only throws.
 */
#include "ravlen/fatal.h"

#include <cstdio>
#include <mutex>

#include "ravlen/thread.h"

namespace ravlen {
namespace {

std::mutex& hook_mutex() {
  static std::mutex m;
  return m;
}
FatalHook& hook_slot() {
  static FatalHook h;
  return h;
}
thread_local bool in_fatal = false;

}  // namespace

FatalHook exchange_fatal_hook(FatalHook hook) {
  std::lock_guard l(hook_mutex());
  std::swap(hook_slot(), hook);
  return hook;
}

std::string source_position(const std::source_location& where) {
  std::string_view file = where.file_name();
  for (std::string_view top : {"/core/", "/app/", "/platform/", "/tools/", "/bench/"}) {
    size_t at = file.rfind(top);
    if (at != std::string_view::npos) {
      file.remove_prefix(at + 1);
      break;
    }
  }
  if (file.starts_with("/")) file.remove_prefix(file.rfind('/') + 1);
  return fmt::format("{}:{}:{}", file, where.line(), where.column());
}

void fatal(std::string message, std::source_location where) {
  // A fatal error inside the hook must not recurse into the hook again.
  if (!in_fatal) {
    in_fatal = true;
    FatalHook hook;
    {
      // Copied under the lock but called after its release, so a hook can itself call
      // exchange_fatal_hook without a deadlock.
      std::lock_guard l(hook_mutex());
      hook = hook_slot();
    }
    FatalInfo info{message, current_thread_name(), is_main_thread(), source_position(where)};
    if (hook) {
      try {
        hook(info);
      } catch (...) {
      }
    }
    std::string name = info.thread_name.value_or("<unnamed>");
    std::string line = "thread '" + name + "' failed: " + message + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    in_fatal = false;
  }
  throw FatalError(std::move(message));
}

int run_main(const std::function<int()>& body) {
  set_current_thread_name("main");
  try {
    return body();
  } catch (const FatalError&) {
    // fatal() writes its report before it throws, so nothing is printed here.
    return 101;
  } catch (const std::exception& e) {
    try {
      fatal(std::string("uncaught exception: ") + e.what());
    } catch (const FatalError&) {
    }
    return 101;
  }
}

}  // namespace ravlen
