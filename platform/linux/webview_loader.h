#pragma once
// Loads libravlen-webview.so, the shell's web views, on first use.
#include "ravlen/error.h"
#include "webview_abi.h"

namespace ravlen::platform::os {

// The module's table: from beside the program first, else through the
// program's rpath (the build's lib/ folder). Kept once loaded; after a
// failure the next call tries again. Main thread only.
Result<const RavlenWebApi*> load_webview_module();

}  // namespace ravlen::platform::os
