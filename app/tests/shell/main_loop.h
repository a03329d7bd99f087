#pragma once
// Running the GTK main loop in a desktop test until something has happened.
#include <glib.h>

#include <chrono>
#include <thread>

namespace ravlen::testing {

// Runs the main loop until pred holds; false when it did not within the
// limit (which only keeps a broken run from hanging).
template <typename Pred>
bool pump_until(Pred pred, std::chrono::seconds limit = std::chrono::seconds(60)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace ravlen::testing
