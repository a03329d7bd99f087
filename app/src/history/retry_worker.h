#pragma once
// The worker that recognises a history entry again (command history_retry),
// set by start-up once the recognition module provides it.
#include <functional>
#include <memory>
#include <vector>

#include "history/history_entry.h"

namespace ravlen {
class Shared;
}

namespace ravlen::main {

// The worker's body: the entry and its recording as 16 kHz samples.
using HistoryRetryWorker = std::function<void(std::shared_ptr<Shared>, Entry, std::vector<float>)>;

void set_history_retry_worker(HistoryRetryWorker worker);
// The worker set, or an empty function when none is.
HistoryRetryWorker history_retry_worker();

}  // namespace ravlen::main
