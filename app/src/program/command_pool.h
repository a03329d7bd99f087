#pragma once
// The pool that runs the page commands which wait on the network: a few
// threads "ravlen-pool", each taking the next queued task, so that such a
// command never holds up the main thread and several can run at once.
#include <cstddef>
#include <functional>

namespace ravlen::main {

inline constexpr size_t kPoolThreads = 4;

// Queues the task on the process-wide pool, starting its threads on first
// use; a thread that cannot start is the fatal error "spawn pool thread".
// A task that stops through the fatal-error path ends alone; its thread
// takes the next task.
void post_to_pool(std::function<void()> task);

}  // namespace ravlen::main
