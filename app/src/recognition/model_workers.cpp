/*
 * Fetches the speech model and brings it into memory on detached worker threads. A download
 * request marks the shared model state and starts one worker; when that succeeds it starts a
 * second, which verifies the files, loads the engine, publishes it and sets the phase to ready.
 * Failures leave a text in the model state and return the phase to no model. Phase changes are
 * made after the model state's lock is released. The model source is global, so it must be set
 * before a worker starts.
 */
#include "recognition/model_workers.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "ravlen/files.h"
#include "ravlen/log.h"
#include "ravlen/parakeet.h"
#include "ravlen/platform/shell.h"
#include "ravlen/thread.h"
#include "shell/publish.h"
#include "shell/shared.h"
#include "shell/status_snapshot.h"
#include "shell/ui_strings.h"
#include "shell/window.h"
#include "update/installed_size.h"

namespace ravlen::main {

namespace fs = std::filesystem;

namespace {

// Guards g_source only while it is copied in or out. The spec that its manifest points to must
// outlive the workers, which keep using it without this lock.
std::mutex g_source_mutex;
ModelSource g_source;

// Held for a whole load, so that two loads (one at start, one after a
// download from the page) never run at once and never remove each other's guard.
std::mutex g_load_mutex;

using Kind = model::DownloadError::Kind;

std::atomic<int> g_running{0};

void spawn_worker(std::function<void()> body) {
  // Raised before the thread exists, so that a worker about to start is already counted. A
  // finished download starts the load from inside its own body, so the count goes from 1 to 2 and
  // back and does not touch 0 between the two.
  ++g_running;
  auto t = spawn_unnamed([body = std::move(body)] {
    struct Done {
      ~Done() { --g_running; }
    } done;
    body();
  });
  if (!t) {
    --g_running;
    fatal("failed to spawn thread");
  }
  t->detach();
}

double seconds_since(Instant start) {
  return std::chrono::duration<double>(clock().now() - start).count();
}

// A failed download or a failure before it: logged, shown, counted (unless
// cancelled), and the phase back to no_model.
void fail_download(Shared& shared, const model::DownloadError& error) {
  logf("ravlen: model download failed: {}", error.text());
  DownloadFailure failure;
  {
    auto m = shared.model.lock();
    // Cleared so that a new request is accepted again.
    m->downloading = false;
    // Looks up the language with the model state locked, so code holding the settings must not
    // then lock the model state.
    failure = download_failure(error, shared.ui_language());
    m->error = failure.text;
  }
  // Judged by the cancel flag, not by the kind of error: another failure after a cancel request is
  // not counted either.
  if (!shared.download_cancel.load()) shared.diag->count_error(failure.key);
  shared.set_model_phase(Phase::NoModel);
}

// A load that cannot go on: the error shown, counted as "model:load", the
// window shown unless the cloud can stand in.
void fail_load(Shared& shared, const std::string& error_text) {
  shared.diag->count_error("model:load");
  {
    auto m = shared.model.lock();
    m->error = strings::fill(strings::t(shared.ui_language(), "model_load_failed"), "error", error_text);
  }
  shared.set_model_phase(Phase::NoModel);
  if (!shared.cloud_usable()) show_window(shared, "main");
}

void remove_guard(const fs::path& folder) {
  // With an error code the removal does not throw when the guard cannot be deleted; a guard
  // already gone is no error.
  std::error_code ec;
  fs::remove(folder / kLoadingGuard, ec);
}

void create_guard(const fs::path& folder) {
  // Only its presence counts: a pipe or a link in its place is left alone.
  if (auto fd = files::open_for_write(folder / kLoadingGuard, O_CREAT)) ::close(*fd);
}

}  // namespace

bool model_workers_running() { return g_running.load() > 0; }

void set_model_source(ModelSource source) {
  std::lock_guard lock(g_source_mutex);
  g_source = std::move(source);
}

ModelSource model_source() {
  std::lock_guard lock(g_source_mutex);
  return g_source;
}

// Adding the remainder test instead of rounding before the division avoids overflow near the top
// of the range. 1'048'576 bytes give 1, one byte more gives 2, and 0 stays 0.
uint64_t mib_rounded_up(uint64_t bytes) { return bytes / 1'048'576 + (bytes % 1'048'576 != 0); }

// The returned key views a string literal, so it stays valid after the error is gone. Lack of
// connection and lack of space have keys of their own; the other kinds share one.
DownloadFailure download_failure(const model::DownloadError& error, UiLang lang) {
  auto text = [lang](std::string_view key) { return strings::t(lang, key); };
  switch (error.kind) {
    case Kind::Offline:
      return {text("model_err_offline"), "model:download:offline"};
    case Kind::Space: {
      std::string s = strings::fill(text("model_err_space"), "need", std::to_string(mib_rounded_up(error.need)));
      return {strings::fill(std::move(s), "free", std::to_string(mib_rounded_up(error.free))), "model:download:space"};
    }
    case Kind::Http:
      return {strings::fill(text("model_err_http"), "code", std::to_string(error.status)), "model:download"};
    case Kind::Corrupt:
      return {text("model_err_corrupt"), "model:download"};
    case Kind::Cancelled:
      return {text("model_err_cancelled"), "model:download"};
    case Kind::Other:
      break;
  }
  return {strings::fill(text("model_err_other"), "error", error.message), "model:download"};
}

void start_model_download(const std::shared_ptr<Shared>& shared) {
  const model::ModelSpec& manifest = *model_source().manifest;
  Result<fs::path> folder = model::model_dir(manifest);
  // Without a data folder there is nowhere to put the model.
  if (!folder) return fail_download(*shared, model::DownloadError::other(folder.error().text()));
  {
    auto m = shared->model.lock();
    // Tested and set under one lock, so of two requests at the same moment only one goes on.
    if (m->downloading) return;  // one download at a time
    m->error.reset();
    // Counts what is already on disk, so a resumed download does not show progress from zero.
    m->done = model::bytes_present(manifest, *folder);
    m->total = model::total_size(manifest);
    m->present = false;
    m->downloading = true;
  }
  // Cleared before the worker starts, or an old cancel would stop the new download. It comes after
  // the check above, so a repeated request does not undo the cancel of a running download.
  shared->download_cancel.store(false);
  shared->set_model_phase(Phase::Downloading);
  spawn_worker([shared, path = *folder] { model_download_thread_main(shared, path); });
}

void model_download_thread_main(std::shared_ptr<Shared> shared, fs::path folder) {
  auto progress = std::make_shared<DownloadProgress>(shared);
  // One copy for the whole download, so a source set meanwhile does not mix two models.
  const ModelSource source = model_source();
  std::optional<model::DownloadError> failed = model::download(
      *source.manifest, folder, shared->download_cancel,
      [progress](uint64_t done, uint64_t total) { progress->on_download_progress(done, total); }, source.options);
  if (failed) return fail_download(*shared, *failed);
  shared->model.lock()->downloading = false;
  // The phase stays "downloading" until the load worker moves it on.
  spawn_model_load(shared);
}

DownloadProgress::DownloadProgress(std::shared_ptr<Shared> shared)
    : shared_(std::move(shared)), last_event_(clock().now()) {}

void DownloadProgress::on_download_progress(uint64_t done, uint64_t total) {
  {
    auto m = shared_->model.lock();
    m->done = done;
    m->total = total;
  }
  const Instant now = clock().now();
  // After an event at 0 ms, a report at 150 ms is stored but not sent, one at 250 ms is sent, and
  // the next must come later than 450 ms. last_event_ has no lock, so reports must come from one
  // thread at a time.
  if (done != total && now - last_event_ <= kProgressInterval) return;
  last_event_ = now;
  // Only the page: the tray does not show progress.
  if (platform::Shell* shell = platform::try_service<platform::Shell>())
    (void)shell->emit("status", shared_->status_snapshot().serialize());
}

void spawn_model_load(const std::shared_ptr<Shared>& shared) {
  spawn_worker([shared] { model_load_thread_main(shared); });
}

void model_load_thread_main(std::shared_ptr<Shared> shared) {
  std::lock_guard one_load(g_load_mutex);
  const model::ModelSpec& manifest = *model_source().manifest;
  Result<fs::path> dir = model::model_dir(manifest);
  // Missing files are the normal state before the first download, so only the phase is set, with
  // no error text.
  if (!dir || !model::files_present(manifest, *dir)) return shared->set_model_phase(Phase::NoModel);
  const fs::path folder = *dir;
  shared->set_model_phase(Phase::Loading);

  std::error_code ec;
  // A guard found here was left by a load that never came back. This must be read before
  // create_guard() below, which would make it true for every load.
  const bool force = fs::exists(folder / kLoadingGuard, ec);
  if (force) log("ravlen: the previous model load did not return: checking every file");
  const Instant verify_start = clock().now();
  auto bad = model::verify_files(manifest, folder, force);
  if (!bad) {
    // Files that could not be checked are not loaded.
    logf("ravlen: model files could not be checked: {}", bad.error().text());
    // A guard left from before stays in place on this path, so the next load checks every file
    // again.
    return fail_load(*shared, bad.error().text());
  }
  if (!bad->empty()) {
    std::string names;
    for (const std::string& n : *bad) names += (names.empty() ? "" : ", ") + n;
    logf("ravlen: model damaged: {} (deleted, download again)", names);
    shared->diag->count_error("model:damaged");
    // The check has found the cause, so the load after a new download need not be forced.
    remove_guard(folder);
    {
      auto m = shared->model.lock();
      m->present = false;
      m->error = strings::t(shared->ui_language(), "model_damaged");
    }
    shared->set_model_phase(Phase::NoModel);
    show_window(*shared, "main");
    return;
  }
  logf("ravlen: model files verified in {:.1f}s", seconds_since(verify_start));

  logf("ravlen: loading model from {}", folder.string());
  const Instant load_start = clock().now();
  // Stands only around the engine's load and goes as soon as that returns, whether it worked or
  // not. A process that dies inside leaves it for the next start to find.
  create_guard(folder);
  const uint64_t threads = worker_thread_count(*shared);
  auto engine = ParakeetRecognizer::load(folder, static_cast<unsigned>(threads), manifest);
  remove_guard(folder);
  logf("ravlen: model load returned after {:.1f}s", seconds_since(load_start));
  if (!engine) {
    logf("ravlen: model load failed: {}", engine.error().text());
    return fail_load(*shared, engine.error().text());
  }
  *shared->recognizer.write() = std::move(*engine);
  // The engine is stored before this flag and the ready phase are set, so whoever sees either
  // finds a recogniser in place.
  shared->model.lock()->present = true;
  update::refresh_installed_size(folder);
  shared->set_model_phase(Phase::Ready);
  logf("ravlen: ready ({}, {} threads)", manifest.id, threads);
}

}  // namespace ravlen::main
