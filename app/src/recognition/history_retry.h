#pragma once
// Recognising a history entry again ("history_retry"): the whole recording
// at once, in the cloud when the user is signed in and chose it, otherwise
// with the local model; transient cloud trouble falls back to the local
// model. The outcome goes into the entry, and the page is told which entry
// is done. Runs on its own unnamed thread, one per request.
#include <memory>
#include <span>
#include <vector>

#include "history/history_entry.h"
#include "recognition/cloud.h"

namespace ravlen {
class Shared;
}

namespace ravlen::main {

// The worker's body with the program's account.
void history_retry_thread_main(std::shared_ptr<Shared> shared, Entry entry, std::vector<float> samples);

// The job itself, with the given account.
void recognise_entry_again(Shared& shared, const Entry& entry, std::span<const float> samples,
                           const cloud::CloudAccount& account);

}  // namespace ravlen::main
