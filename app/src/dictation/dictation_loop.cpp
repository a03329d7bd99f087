// Not built yet: the loop only drains the key events until the queue closes.
#include "dictation/dictation_loop.h"

namespace ravlen::main {

void run_dictation_loop(Receiver<DictationEvent> events, std::shared_ptr<Shared>, recorder::Recorder,
                        paste::PasteSender) {
  while (events.recv()) {
  }
}

}  // namespace ravlen::main
