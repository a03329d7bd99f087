#pragma once
// The model store's long operations on worker threads: the download (at the
// page's request, or resuming an interrupted one at start) with its progress
// and its failures in the user's words, and the load into the local
// recogniser after the files were checked, guarded by "loading.guard"
// against a load that never returned.
//
// Lock order: the model state before the settings (a failure's text is
// looked up in the user's language while the model state is locked).
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "ravlen/clock.h"
#include "ravlen/model.h"
#include "ravlen/model_download.h"
#include "shell/settings.h"

namespace ravlen {
class Shared;
}

namespace ravlen::main {

// The model the workers fetch and load, and how it is downloaded. The
// program uses the built-in model; the testbed a tiny one on a loopback mirror.
struct ModelSource {
  const model::ModelSpec* manifest = &model::builtin_manifest();
  model::DownloadOptions options;
};
void set_model_source(ModelSource source);
ModelSource model_source();

inline constexpr std::string_view kLoadingGuard = "loading.guard";
// The least time between two progress events, but the last.
inline constexpr Duration kProgressInterval = std::chrono::milliseconds(200);

// A failed download in the user's words, and the diagnostic key it counts.
struct DownloadFailure {
  std::string text;
  std::string_view key;
};
DownloadFailure download_failure(const model::DownloadError& error, UiLang lang);

// (bytes + 1 MiB - 1) / 1 MiB.
uint64_t mib_rounded_up(uint64_t bytes);

// Starts a download unless one runs: the state shows it at once, the worker
// runs on a new unnamed thread. Without a model folder it fails at once.
void start_model_download(const std::shared_ptr<Shared>& shared);
void model_download_thread_main(std::shared_ptr<Shared> shared, std::filesystem::path folder);

// The progress of one download: stores every report in the model state and
// sends "status" at most every 200 ms, and always when done equals total.
class DownloadProgress {
 public:
  explicit DownloadProgress(std::shared_ptr<Shared> shared);
  void on_download_progress(uint64_t done, uint64_t total);

 private:
  std::shared_ptr<Shared> shared_;
  Instant last_event_;
};

// Whether a download or load worker thread is running (for tests).
bool model_workers_running();

// Starts the load worker on a new unnamed thread; fatal when it cannot start.
void spawn_model_load(const std::shared_ptr<Shared>& shared);
// One load at a time: a second waits for the first to end.
void model_load_thread_main(std::shared_ptr<Shared> shared);

}  // namespace ravlen::main
