#include "webview_loader.h"

#include <dlfcn.h>

#include "os.h"

namespace ravlen::platform::os {

namespace {

// dlopen's text for the last failure, or a plain one when it gives none.
std::string last_dl_error() {
  const char* text = dlerror();
  return text ? text : "unknown error";
}

}  // namespace

Result<const RavlenWebApi*> load_webview_module() {
  static const RavlenWebApi* loaded = nullptr;
  if (loaded) return loaded;
  void* handle = nullptr;
  std::string tried;
  if (auto dir = LinuxFolders().exe_dir()) {
    const fs::path beside = *dir / RAVLEN_WEBVIEW_MODULE;
    std::error_code ec;
    if (fs::exists(beside, ec)) {
      handle = dlopen(beside.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (!handle) tried = last_dl_error() + "; ";
    }
  }
  if (!handle) handle = dlopen(RAVLEN_WEBVIEW_MODULE, RTLD_NOW | RTLD_LOCAL);
  if (!handle) return errorf("cannot load the web view module: {}{}", tried, last_dl_error());
  using Entry = const RavlenWebApi* (*)();
  auto entry = reinterpret_cast<Entry>(dlsym(handle, RAVLEN_WEBVIEW_ENTRY));
  const RavlenWebApi* api = entry ? entry() : nullptr;
  if (!api || api->abi != RAVLEN_WEBVIEW_ABI) {
    dlclose(handle);
    return Error("cannot load the web view module: it does not match this program");
  }
  // Never unloaded: WebKit keeps threads and types registered for the process's life.
  loaded = api;
  return loaded;
}

}  // namespace ravlen::platform::os
