#pragma once
// The pool that runs the page commands which wait on the network, so that
// such a command never holds up the main thread and several run at once.
// A task never waits for a thread held by another: when no thread is free,
// a new "ravlen-pool" thread is started, up to kPoolMaxThreads; threads
// that are started stay for later tasks.
#include <cstddef>
#include <functional>

namespace ravlen::main {

inline constexpr size_t kPoolMaxThreads = 16;

// Queues the task on the process-wide pool; a thread that cannot start is
// the fatal error "spawn pool thread". A task that stops through the
// fatal-error path ends alone; its thread takes the next task.
void post_to_pool(std::function<void()> task);

}  // namespace ravlen::main
