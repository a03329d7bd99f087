#pragma once
// Xlib reports protocol errors to one process-wide handler, whose default
// (and GTK's) ends the program. While an XErrorTrap lives, errors of its one
// display are recorded instead; errors of other displays still go to the
// handler that was installed before. Traps are taken one at a time.
#include "xlib.h"

namespace ravlen::platform::os {

class XErrorTrap {
 public:
  explicit XErrorTrap(Display* display);
  ~XErrorTrap();
  XErrorTrap(const XErrorTrap&) = delete;
  XErrorTrap& operator=(const XErrorTrap&) = delete;

  // Waits until the server has handled every request sent so far; the code
  // of the first error since the trap was set (or since the last call), 0
  // for none.
  int sync();
};

}  // namespace ravlen::platform::os
