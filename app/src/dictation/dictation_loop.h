#pragma once
// The dictation loop: the body of `ravlen-dictation`. It takes the dictation
// key's events in the order the hotkey callback saw them and drives the
// recorder, the recognition and the paste worker.
#include <memory>

#include "capture/recorder.h"
#include "dictation/hotkey/tap_hold.h"
#include "dictation/paste.h"
#include "ravlen/channel.h"
#include "ravlen/clock.h"

namespace ravlen {
class Shared;
}

namespace ravlen::main {

// One event of the dictation key with the instant the hotkey callback got it.
struct DictationEvent {
  hotkey::HotkeyEvent event;
  Instant received;
};

// Runs until every sender of the queue is gone.
void run_dictation_loop(Receiver<DictationEvent> events, std::shared_ptr<Shared> shared, recorder::Recorder recorder,
                        paste::PasteSender paste);

}  // namespace ravlen::main
