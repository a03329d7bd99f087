#pragma once
// Xlib for our sources. Xlib defines `Status` as a macro, which would rewrite
// ravlen::Status wherever our headers come after it; the macro is dropped here
// (Xlib's own declarations, already read, keep their int).
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef Status
