#pragma once
// Starting another program with a fixed argument list (never through a
// shell), without waiting for it.
#include <string>
#include <vector>

#include "ravlen/error.h"

namespace ravlen::main {

// Looks the program up in PATH and starts it; fails when it cannot be
// started. A thread of its own collects the child when it ends.
Status launch_program(const std::vector<std::string>& argv);

// The desktop's sound settings: GNOME's, else pavucontrol. False when
// neither could be started.
bool open_sound_settings();

}  // namespace ravlen::main
