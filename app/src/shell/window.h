#pragma once
// The main window "main": the page in the web view, created when something
// first asks to show it (and again after the user closed it), placed back on
// a monitor and brought to the front every time it is shown.
#include <string>

#include "shell/shared.h"

namespace ravlen::main {

// Shows the window, or starts `ravlen-window` to build it. Any thread; a
// creation already under way makes this do nothing.
void show_window(Shared& shared, const std::string& label);
// Shows the window when it exists, otherwise builds it with the title in the
// current language. Runs on `ravlen-window`, or on the main thread at start.
void create_window(Shared& shared, const std::string& label);
// Centres a window whose centre lies on no monitor, restores it when
// minimised, shows it and brings it to the front.
void place_window(const std::string& label);

// Whether a `ravlen-window` thread is creating a window (for tests).
bool window_creation_running();

}  // namespace ravlen::main
