#include "webview_loader.h"

#include <dlfcn.h>

#include <cstddef>
#include <vector>

#include "os.h"

namespace ravlen::platform::os {

namespace {

// dlopen's text for the last failure, or a plain one when it gives none.
std::string last_dl_error() {
  const char* text = dlerror();
  return text ? text : "unknown error";
}

// The folders the dynamic loader searches for the program's own libraries
// (its run path first). A plain dlopen by name searches the run path of the
// object that calls it, which is not ours when dlopen is wrapped (as under
// AddressSanitizer), so the module is looked for in these folders by name.
std::vector<fs::path> program_library_folders() {
  void* self = dlopen(nullptr, RTLD_LAZY);
  if (!self) return {};
  std::vector<fs::path> folders;
  Dl_serinfo size{};
  if (dlinfo(self, RTLD_DI_SERINFOSIZE, &size) == 0 && size.dls_size >= sizeof(Dl_serinfo)) {
    std::vector<std::max_align_t> buffer(size.dls_size / sizeof(std::max_align_t) + 1);
    auto* info = reinterpret_cast<Dl_serinfo*>(buffer.data());
    if (dlinfo(self, RTLD_DI_SERINFOSIZE, info) == 0 && dlinfo(self, RTLD_DI_SERINFO, info) == 0) {
      for (unsigned i = 0; i < info->dls_cnt; ++i) folders.emplace_back(info->dls_serpath[i].dls_name);
    }
  }
  dlclose(self);
  return folders;
}

}  // namespace

Result<const RavlenWebApi*> load_webview_module() {
  static const RavlenWebApi* loaded = nullptr;
  if (loaded) return loaded;
  void* handle = nullptr;
  std::string tried;
  std::vector<fs::path> folders;
  if (auto dir = LinuxFolders().exe_dir()) folders.push_back(*dir);
  for (fs::path& folder : program_library_folders()) folders.push_back(std::move(folder));
  for (const fs::path& folder : folders) {
    if (handle || folder.empty()) continue;
    const fs::path candidate = folder / RAVLEN_WEBVIEW_MODULE;
    std::error_code ec;
    if (!fs::is_regular_file(candidate, ec)) continue;
    handle = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) tried += last_dl_error() + "; ";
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
