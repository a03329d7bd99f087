#pragma once
// Program start-up: from the process entry to the event loop and, when the
// loop ends, the exit steps.
#include <optional>

#include "recognition/model_workers.h"

namespace ravlen::main {

struct StartOptions {
  // The model and its mirror, when not the built-in ones (the testbed).
  std::optional<ModelSource> model;
};

// The whole life of the process after the entry; the exit code of the early
// exits. A normal run ends the process itself once the loop ended and the
// exit steps ran (no static destructors under live threads).
int start(int argc, char** argv, const StartOptions& options);

// The text of the deliberate fatal stop of RAVLEN_TEST_PANIC: a 25-byte
// text cut inside a character.
std::string test_panic_message();

}  // namespace ravlen::main
