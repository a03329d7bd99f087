#pragma once
// The program's folders. The Windows program keeps its files in the roaming
// and local application-data folders; here they are the XDG folders, each
// with the product folder "Amber Pelican":
//   config_dir  settings                $XDG_CONFIG_HOME, else ~/.config
//   data_dir    models and Recordings   $XDG_DATA_HOME, else ~/.local/share
//   state_dir   reports                 $XDG_STATE_HOME, else ~/.local/state
// None of them ever falls back to the shared temporary folder: without a home
// folder they are absent (the caller then keeps nothing on disk).
#include <filesystem>
#include <optional>

#include "ravlen/error.h"
#include "ravlen/platform/service.h"

namespace ravlen::platform {

namespace fs = std::filesystem;

inline constexpr const char* kProductFolder = "Amber Pelican";

class Folders {
 public:
  virtual ~Folders() = default;
  virtual std::optional<fs::path> config_dir() const = 0;
  virtual std::optional<fs::path> data_dir() const = 0;
  virtual std::optional<fs::path> state_dir() const = 0;
  // The user's home folder (the profile folder), masked as "~" in log snapshots.
  virtual std::optional<fs::path> profile_dir() const = 0;
  // The folder of the running program.
  virtual std::optional<fs::path> exe_dir() const = 0;
  // $XDG_RUNTIME_DIR (none when unset); private_runtime_dir() decides
  // whether it may hold the program's sockets, locks and images.
  virtual std::optional<fs::path> runtime_dir() const = 0;
};

inline Folders& folders() { return service<Folders>(); }

// The folder for files that another local user must not be able to replace
// (the single-instance lock and socket, the tray's images): the runtime
// folder when it is ours and closed to writes by others; else "run" in the
// state folder, created 0700 and used only when it is a real folder of ours
// closed to others (files::create_private_dir).
Result<fs::path> private_runtime_dir(const Folders& folders);

}  // namespace ravlen::platform
