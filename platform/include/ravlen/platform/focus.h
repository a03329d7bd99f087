#pragma once
// The accessibility tree's view of the focused control: is it a password
// field, an edit field, and which toolkit draws it.
#include <memory>
#include <string>

#include "ravlen/error.h"
#include "ravlen/platform/service.h"

namespace ravlen::platform {

struct FocusedElement {
  bool password = false;  // a password text field
  bool edit = false;      // an editable text field (password fields included)
  // The toolkit of the application that holds the element ("GTK", "Gecko",
  // "Chromium", ...); empty when unknown.
  std::string toolkit;
};

// One open connection to the accessibility tree. Calls block the caller and
// are bounded by the implementation's time-outs.
class FocusSession {
 public:
  virtual ~FocusSession() = default;
  // The element that has the keyboard focus; fails when there is none or the
  // tree does not answer.
  virtual Result<FocusedElement> focused_element() = 0;
  // Touches the tree once so that the next query answers quickly.
  virtual void warm_up() = 0;
};

class Focus {
 public:
  virtual ~Focus() = default;
  // Fails when the accessibility tree cannot be reached.
  virtual Result<std::unique_ptr<FocusSession>> connect() = 0;
};

inline Focus& focus() { return service<Focus>(); }

}  // namespace ravlen::platform
