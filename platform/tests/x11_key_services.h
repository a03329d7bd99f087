#pragma once
// The X11 services the dictation key uses (key state, foreground window,
// hook, raw keys), installed for the lifetime of the object. Create it after
// the X server starts and let it go before the server ends.
#include "ravlen/platform/service.h"
#include "x11_hook.h"
#include "x11_input.h"

namespace ravlen::testing {

struct X11KeyServices {
  platform::os::X11KeyState key_state;
  platform::os::X11Foreground foreground;
  platform::os::X11KeyHook hook;
  platform::os::X11RawKeys raw;
  platform::ScopedService<platform::KeyState> s1{key_state};
  platform::ScopedService<platform::Foreground> s2{foreground};
  platform::ScopedService<platform::KeyHook> s3{hook};
  platform::ScopedService<platform::RawKeys> s4{raw};
};

}  // namespace ravlen::testing
