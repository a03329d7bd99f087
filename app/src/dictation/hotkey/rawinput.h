#pragma once
// The second source of key events: raw keyboard input on a thread of its own
// ("ravlen-rawinput"). Every key the hook has not already reported goes
// through the same handler as the hook's events, so the dictation key keeps
// working when the hook stops; raw input cannot take keys away, though.
#include <memory>

#include "dictation/hotkey/state.h"
#include "ravlen/platform/raw_keys.h"

namespace ravlen::hotkey::rawinput {

// Puts the state and the callback into the raw key handler and starts
// "ravlen-rawinput"; when the thread cannot start, the program goes on
// without it.
void install(std::shared_ptr<HotkeyState> state, SharedHotkeyCallback callback);

void rawinput_thread_main();

// One raw key record: notes the raw tick, drops a repeat of the hook's
// event, hands the rest to the key handler.
void on_raw_key(const platform::RawKeyEvent& event);

// Ends the thread (tests).
void stop();

}  // namespace ravlen::hotkey::rawinput
