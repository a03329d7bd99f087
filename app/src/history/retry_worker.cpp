/*
 * Keeps one process-wide worker behind a mutex; readers get a copy, so they can run it without
 * holding the lock.
 */
#include "history/retry_worker.h"

#include <mutex>

namespace ravlen::main {
namespace {
std::mutex g_mutex;
HistoryRetryWorker g_worker;
}  // namespace

void set_history_retry_worker(HistoryRetryWorker worker) {
  std::lock_guard lock(g_mutex);
  g_worker = std::move(worker);
}

HistoryRetryWorker history_retry_worker() {
  std::lock_guard lock(g_mutex);
  return g_worker;
}

}  // namespace ravlen::main
