#pragma once
// The fatal-error path.
//
// fatal(message) runs the process-wide hook (the crash report is written
// there), writes the message to standard error and ends the current thread by
// throwing FatalError. Every thread started with spawn_named / spawn_unnamed
// catches it, so a failing worker ends alone; on the main thread run_main()
// turns it into exit code 101.
//
// Mutexes that guard shared state are Guarded<T>: a guard that is released
// while a FatalError unwinds poisons the mutex, and the next lock() of a
// poisoned mutex is itself fatal.
#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <source_location>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace ravlen {

// What the hook receives about a fatal error.
struct FatalInfo {
  std::string message;
  std::optional<std::string> thread_name;  // none for an unnamed thread
  bool main_thread = false;
  // Where fatal() was called: "core/src/model.cpp:12:5" (the path from the
  // source tree's top folder, never the build machine's full path).
  std::string location;
};

using FatalHook = std::function<void(const FatalInfo&)>;

// Replaces the process-wide hook and returns the previous one, so that a new
// hook can run the previous one after its own work. A hook must not throw.
FatalHook exchange_fatal_hook(FatalHook hook);

class FatalError : public std::exception {
 public:
  explicit FatalError(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

[[noreturn]] void fatal(std::string message, std::source_location where = std::source_location::current());

// fatalf("spawn {} thread", name): the format is checked at compile time and
// the caller's position is kept.
template <typename... Args>
struct FatalFormat {
  template <typename S>
  consteval FatalFormat(const S& s, std::source_location w = std::source_location::current())  // NOLINT
      : format(s), where(w) {}
  fmt::format_string<Args...> format;
  std::source_location where;
};

template <typename... Args>
[[noreturn]] void fatalf(FatalFormat<std::type_identity_t<Args>...> f, Args&&... args) {
  fatal(fmt::format(f.format, std::forward<Args>(args)...), f.where);
}

// The source position as "dir/file.cpp:line:column", relative to the source tree.
std::string source_position(const std::source_location& where);

// Runs the program's main body on the main thread: marks it as "main" and
// maps a FatalError (or any escaped exception) to exit code 101.
int run_main(const std::function<int()>& body);

// A value behind a mutex that is poisoned by a fatal error in its holder.
template <typename T>
class Guarded {
 public:
  class Lock {
   public:
    Lock(Guarded& g) : g_(&g), lock_(g.mutex_), exceptions_(std::uncaught_exceptions()) {}
    Lock(Lock&&) = default;
    ~Lock() {
      if (g_ && lock_.owns_lock() && std::uncaught_exceptions() > exceptions_) g_->poisoned_ = true;
    }
    T& operator*() { return g_->value_; }
    T* operator->() { return &g_->value_; }
    std::unique_lock<std::mutex>& unique_lock() { return lock_; }

   private:
    Guarded* g_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  explicit Guarded(const char* name = "state", T value = T{}) : name_(name), value_(std::move(value)) {}

  // Takes the lock; fatal when a previous holder died holding it.
  Lock lock() {
    Lock l(*this);
    if (poisoned_) fatal(fmt::format("poisoned lock: {}", name_));
    return l;
  }

  bool poisoned() const { return poisoned_; }

 private:
  const char* name_;
  std::mutex mutex_;
  bool poisoned_ = false;  // written and read under mutex_
  T value_;
};

// A read-write lock with the same poisoning (the loaded recogniser sits behind one).
template <typename T>
class GuardedRw {
 public:
  explicit GuardedRw(const char* name = "state", T value = T{}) : name_(name), value_(std::move(value)) {}

  template <typename L, typename V>
  class Lock {
   public:
    Lock(GuardedRw& g) : g_(&g), lock_(g.mutex_), exceptions_(std::uncaught_exceptions()) {}
    Lock(Lock&&) = default;
    ~Lock() {
      if (g_ && lock_.owns_lock() && std::uncaught_exceptions() > exceptions_) g_->poisoned_ = true;
    }
    V& operator*() { return g_->value_; }
    V* operator->() { return &g_->value_; }

   private:
    GuardedRw* g_;
    L lock_;
    int exceptions_;
  };
  using ReadLock = Lock<std::shared_lock<std::shared_mutex>, const T>;
  using WriteLock = Lock<std::unique_lock<std::shared_mutex>, T>;

  ReadLock read() {
    ReadLock l(*this);
    if (poisoned_) fatal(fmt::format("poisoned lock: {}", name_));
    return l;
  }
  WriteLock write() {
    WriteLock l(*this);
    if (poisoned_) fatal(fmt::format("poisoned lock: {}", name_));
    return l;
  }

 private:
  const char* name_;
  std::shared_mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_;
};

}  // namespace ravlen
