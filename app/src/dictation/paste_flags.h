#pragma once
// The two process-wide flags that the paste worker shares with the keyboard
// and mouse hooks.
#include <atomic>

namespace ravlen::paste {

// True from just before the simulated Ctrl+V until 80 ms after it: the hooks
// let every key pass unmatched and do not count mouse presses as typing.
inline std::atomic<bool> INJECTING{false};

// True at start; set when the user types or presses a mouse button (never
// while INJECTING); cleared by every paste whose keys succeeded. While true,
// the next paste gets no leading space.
inline std::atomic<bool> TYPED_SINCE_PASTE{true};

}  // namespace ravlen::paste
