#pragma once
// The setup step: run once on the main thread when the event loop is ready.
// It builds the tray, finds the model (loading it, or resuming a download),
// applies start at login, opens the window unless started at login with
// something to dictate with, repairs the history, starts the workers, arms
// the dictation key and publishes the first state.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dictation/dictation_loop.h"
#include "dictation/hotkey/binding.h"
#include "ravlen/channel.h"

namespace ravlen {
class Shared;
}

namespace ravlen::main {

// What setup starts beyond the shared state; tests replace them.
struct SetupWorkers {
  // The model load worker (files present) or the resumed download.
  std::function<void(const std::shared_ptr<Shared>&)> load_model;
  std::function<void(const std::shared_ptr<Shared>&)> resume_download;
  // The long-lived workers (history, account check when `signed_in`, diag,
  // update, recorder, paste, dictation); gives the sending side of the
  // dictation thread's event queue.
  std::function<Sender<DictationEvent>(const std::shared_ptr<Shared>&, bool signed_in)> start;
  // Starts the keyboard hooks with the key and stores their handle; the key
  // events go to the queue.
  std::function<void(const std::shared_ptr<Shared>&, const hotkey::Hotkey&, Sender<DictationEvent>)> arm_hotkey;
};

// The program's own workers.
SetupWorkers program_workers();

// `args` are all command-line arguments, the program path included.
void setup(const std::shared_ptr<Shared>& shared, const std::vector<std::string>& args,
           const SetupWorkers& workers);

// Body of `ravlen-tray-retry`: publishes 5, 15 and 30 s after its start.
void tray_retry_thread_main(std::shared_ptr<Shared> shared);

}  // namespace ravlen::main
