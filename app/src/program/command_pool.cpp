#include "program/command_pool.h"

#include <mutex>

#include "ravlen/channel.h"
#include "ravlen/fatal.h"
#include "ravlen/thread.h"

namespace ravlen::main {
namespace {

using Task = std::function<void()>;

void pool_thread_main(const std::shared_ptr<Guarded<Receiver<Task>>>& tasks) {
  for (;;) {
    std::optional<Task> task = tasks->lock()->recv();
    if (!task) return;
    try {
      (*task)();
    } catch (const FatalError&) {
      // Already reported by the fatal path; the thread serves the next task.
    }
  }
}

Sender<Task>& pool_sender() {
  // Never destroyed: the pool's threads wait for tasks until the process
  // ends. Were the sender destroyed at exit, they would end and free their
  // per-thread library state (OpenSSL's) while the exit handlers free the
  // same state.
  static Sender<Task>& sender = *new Sender<Task>();
  static std::once_flag once;
  std::call_once(once, [] {
    auto [tx, rx] = channel<Task>();
    // One receiver shared by the threads; each takes the lock only to wait
    // for and take one task.
    auto tasks = std::make_shared<Guarded<Receiver<Task>>>("pool queue", std::move(rx));
    for (size_t i = 0; i < kPoolThreads; ++i)
      spawn_detached_or_die("ravlen-pool", "spawn pool thread", [tasks] { pool_thread_main(tasks); });
    sender = std::move(tx);
  });
  return sender;
}

}  // namespace

void post_to_pool(std::function<void()> task) { (void)pool_sender().send(std::move(task)); }

}  // namespace ravlen::main
