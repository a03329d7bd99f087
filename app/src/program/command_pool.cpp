#include "program/command_pool.h"

#include <mutex>

#include "ravlen/channel.h"
#include "ravlen/fatal.h"
#include "ravlen/thread.h"

namespace ravlen::main {
namespace {

using Task = std::function<void()>;

struct Pool {
  Sender<Task> sender;
  std::shared_ptr<Guarded<Receiver<Task>>> tasks;
  // Threads started, and threads waiting for a task that no queued task has
  // claimed yet. Each queued task claims a waiting thread or starts one.
  struct Counts {
    size_t threads = 0;
    size_t unclaimed = 0;
  };
  Guarded<Counts> counts{"pool threads"};
};

void pool_thread_main(Pool& pool) {
  for (;;) {
    std::optional<Task> task = pool.tasks->lock()->recv();
    if (!task) return;
    try {
      (*task)();
    } catch (const FatalError&) {
      // Already reported by the fatal path; the thread serves the next task.
    }
    ++pool.counts.lock()->unclaimed;
  }
}

Pool& pool() {
  // Never destroyed: the pool's threads wait for tasks until the process
  // ends. Were the sender destroyed at exit, they would end and free their
  // per-thread library state (OpenSSL's) while the exit handlers free the
  // same state.
  static Pool& p = *[] {
    auto [tx, rx] = channel<Task>();
    auto* made = new Pool{std::move(tx), nullptr};
    // One receiver shared by the threads; each takes the lock only to wait
    // for and take one task.
    made->tasks = std::make_shared<Guarded<Receiver<Task>>>("pool queue", std::move(rx));
    return made;
  }();
  return p;
}

}  // namespace

void post_to_pool(std::function<void()> task) {
  Pool& p = pool();
  bool start_thread = false;
  {
    auto counts = p.counts.lock();
    if (counts->unclaimed > 0) {
      --counts->unclaimed;
    } else if (counts->threads < kPoolMaxThreads) {
      ++counts->threads;
      start_thread = true;
    }
  }
  (void)p.sender.send(std::move(task));
  if (start_thread) spawn_detached_or_die("ravlen-pool", "spawn pool thread", [&p] { pool_thread_main(p); });
}

}  // namespace ravlen::main
