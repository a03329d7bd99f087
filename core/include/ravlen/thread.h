#pragma once
// Named threads. Every thread of the program is started here so that a
// FatalError ends that thread alone and the fatal hook knows its name.
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "ravlen/error.h"

namespace ravlen {

struct ThreadOptions {
  std::optional<std::string> name;  // none: an unnamed worker
  size_t stack_size = 0;            // 0: the system's default
};

// Starts fn on a new thread. The name is kept whole for our own records
// (current_thread_name, crash reports); the OS name is cut to 15 bytes.
// Fails when the system refuses a new thread.
Result<std::thread> spawn(ThreadOptions options, std::function<void()> fn);

inline Result<std::thread> spawn_named(std::string name, std::function<void()> fn) {
  return spawn(ThreadOptions{std::move(name)}, std::move(fn));
}
inline Result<std::thread> spawn_unnamed(std::function<void()> fn) {
  return spawn(ThreadOptions{}, std::move(fn));
}

// Starts a named thread and detaches it; a failure to start is fatal with
// `fatal_message` ("spawn history thread").
void spawn_detached_or_die(std::string name, std::string fatal_message, std::function<void()> fn);

// The name given at spawn ("main" for the thread that called run_main or
// set_current_thread_name), or none for an unnamed thread.
std::optional<std::string> current_thread_name();
void set_current_thread_name(std::string name);
bool is_main_thread();

}  // namespace ravlen
