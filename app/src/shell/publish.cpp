/*
 * Shows the application's state in the tray and on the page, and acts on the tray menu. A
 * publication reads the shared state into a job on the calling thread, queues the job for the main
 * thread, and sends the page its snapshot without waiting for it. On the main thread the job
 * updates the tray, or has a missing or failing one rebuilt first. Menu choices open the window,
 * quit, or start a report or an update through workers set beforehand, which a mutex guards.
 */
#include "shell/publish.h"

#include <mutex>

#include "ravlen/log.h"
#include "ravlen/platform/shell.h"
#include "ravlen/thread.h"
#include "shell/status_snapshot.h"
#include "shell/tray_images.h"
#include "shell/ui_strings.h"
#include "shell/window.h"

namespace ravlen::main {

namespace {

constexpr const char* kTrayId = "ravlen";

std::mutex g_workers_mutex;
std::function<void(std::shared_ptr<Shared>)> g_report_worker;
std::function<void(std::shared_ptr<Shared>)> g_update_installer;

// Gives back a copy, so the mutex is free while the worker runs and a setter called meanwhile does
// not wait for it.
std::function<void(std::shared_ptr<Shared>)> worker(const std::function<void(std::shared_ptr<Shared>)>& w) {
  std::lock_guard lock(g_workers_mutex);
  return w;
}

void emit_snapshot(Shared& shared) {
  // A failed emit (no window, the loop ending) is of no concern here.
  if (platform::Shell* shell = platform::try_service<platform::Shell>())
    (void)shell->emit("status", shared.status_snapshot().serialize());
}

}  // namespace

std::string_view tray_image_png(TrayImage image) {
  switch (image) {
    case TrayImage::Ready:
      return tray_images::ready();
    case TrayImage::Recording:
      return tray_images::recording();
    case TrayImage::Busy:
      return tray_images::busy();
  }
  return tray_images::ready();
}

// A failed listener goes before an elevated one, and the Esc hint before the limit warning. In the
// phases before Ready a usable cloud still counts as ready: Downloading with cloud and failed
// gives tray_hotkey_failed with the Ready image, and without cloud tray_no_model with Busy.
TrayStatus choose_tray_status(Phase phase, bool cloud_usable, bool failed, bool elevated, bool esc_hint,
                              bool limit_warn) {
  switch (phase) {
    case Phase::NoModel:
    case Phase::Downloading:
      if (cloud_usable) return {failed ? "tray_hotkey_failed" : "tray_ready", TrayImage::Ready};
      return {"tray_no_model", TrayImage::Busy};
    case Phase::Loading:
      if (cloud_usable) return {failed ? "tray_hotkey_failed" : "tray_ready", TrayImage::Ready};
      return {"model_loading", TrayImage::Busy};
    case Phase::Ready:
      if (failed) return {"tray_hotkey_failed", TrayImage::Ready};
      if (elevated) return {"tray_elevated", TrayImage::Ready};
      return {"tray_ready", TrayImage::Ready};
    case Phase::Recording:
    case Phase::HandsFree:
      if (esc_hint) return {"esc_again", TrayImage::Recording};
      if (limit_warn) return {"limit_soon", TrayImage::Recording};
      return {phase == Phase::Recording ? "tray_recording" : "tray_handsfree", TrayImage::Recording};
    case Phase::Transcribing:
      return {"tray_transcribing", TrayImage::Busy};
  }
  return {"tray_ready", TrayImage::Ready};
}

// The place in the array matters: update_tray_items pairs entry i with its own list of ids, and
// entry 0 is also the tooltip.
std::array<std::string, 5> tray_texts(const std::array<std::string_view, 5>& keys, UiLang lang,
                                      std::string_view label) {
  std::array<std::string, 5> out;
  for (size_t i = 0; i < keys.size(); ++i) out[i] = strings::fill(strings::t(lang, keys[i]), "key", label);
  return out;
}

TrayJob tray_job(Shared& shared) {
  const UiLang lang = shared.ui_language();
  // The locks in this function are temporaries that end with their statement. The values are thus
  // read one after another and may belong to slightly different moments.
  const Phase phase = *shared.phase.lock();
  const bool cloud = shared.cloud_usable();
  bool failed = false, elevated = false;
  if (hotkey::HotkeyState* h = shared.hotkey_state()) {
    const hotkey::HotkeyStatus p = hotkey::status(*h);
    failed = p.kind == hotkey::HotkeyStatus::Kind::Failed;
    elevated = p.kind == hotkey::HotkeyStatus::Kind::Elevated;
  }
  const bool esc = shared.esc_hint.lock()->has_value();
  const TrayStatus status = choose_tray_status(phase, cloud, failed, elevated, esc, shared.limit_warn.load());
  const std::string label = current_hotkey(shared).label(lang);
  TrayJob job;
  job.texts = tray_texts({status.key, "tray_open", "tray_problem", "tray_report", "tray_quit"}, lang, label);
  job.image = status.image;
  if (auto info = update::current_update_info(shared.update))
    job.update_text = strings::fill(strings::t(lang, "tray_update"), "version", info->version);
  return job;
}

void publish_state(Shared& shared) {
  // Before the shell exists (early start-up) there is nothing to show yet.
  platform::Shell* shell = platform::try_service<platform::Shell>();
  if (!shell) return;
  TrayJob job = tray_job(shared);
  // Only queued: the caller never waits for the window system. When the loop
  // has ended the job is dropped.
  std::weak_ptr<Shared> weak = shared.weak_from_this();
  (void)shell->run_on_main([weak, job = std::move(job)] {
    // The weak reference lets the state go away while the job is queued; a late job then does
    // nothing.
    if (auto s = weak.lock()) apply_tray_update(*s, job);
  });
  emit_snapshot(shared);
}

// The tray is left alone, since tray_job does not read the partial text.
void emit_status(Shared& shared, std::string text) {
  *shared.partial.lock() = std::move(text);
  emit_snapshot(shared);
}

bool update_tray_items(TrayHandles& h, const TrayJob& job) {
  platform::Tray& tray = *h.tray;
  if (job.update_text) {
    tray.set_item_text("update", *job.update_text);
    // The flag changes only when the tray accepts the call, so a refused insertion or removal is
    // tried again with the next job.
    if (!h.update_shown && tray.insert_item("update", 2)) h.update_shown = true;
  } else if (h.update_shown && tray.remove_item("update")) {
    h.update_shown = false;
  }
  static constexpr std::array<std::string_view, 5> kIds = {"status", "open", "problem", "report", "quit"};
  for (size_t i = 0; i < kIds.size(); ++i) tray.set_item_text(kIds[i], job.texts[i]);
  const bool tooltip_ok = tray.set_tooltip(job.texts[0]);
  const bool icon_ok = tray.set_icon(tray_image_png(job.image));
  // Results of the item texts are not looked at; a failed tooltip or icon is what makes the caller
  // rebuild the tray.
  return tooltip_ok && icon_ok;
}

void apply_tray_update(Shared& shared, const TrayJob& job) {
  {
    // The lock must end with this block, because build_tray_menu takes the same lock further down.
    auto handles = shared.tray.lock();
    if (*handles && update_tray_items(**handles, job)) return;
  }
  log("ravlen: tray icon missing or stale, recreating");
  std::optional<TrayHandles> old;
  {
    auto handles = shared.tray.lock();
    old = std::exchange(*handles, std::nullopt);
  }
  old.reset();  // the old icon goes before a new one takes its identifier
  platform::shell().remove_tray(kTrayId);
  if (!build_tray_menu(shared)) return;  // the next publication tries again
  auto handles = shared.tray.lock();
  // A new tray starts with the ready text and icon, so the job is applied again. Its result is
  // dropped, which keeps one job to a single rebuild.
  if (*handles) (void)update_tray_items(**handles, job);
}

Status build_tray_menu(Shared& shared) {
  const UiLang lang = shared.ui_language();
  const std::string label = current_hotkey(shared).label(lang);
  platform::TrayOptions o;
  o.id = kTrayId;
  o.icon_png = std::string(tray_image_png(TrayImage::Ready));
  o.tooltip = "Amber Pelican";
  o.menu = {
      {"status", strings::fill(strings::t(lang, "tray_ready"), "key", label), false},
      {"", "", true},
      {"open", strings::t(lang, "tray_open"), true},
      {"problem", strings::t(lang, "tray_problem"), true},
      {"report", strings::t(lang, "tray_report"), true},
      {"quit", strings::t(lang, "tray_quit"), true},
  };
  // The update entry is kept apart from the menu until update_tray_items inserts it, which is why
  // the new handles start with false.
  o.spare = {{"update", strings::t(lang, "tray_update"), true}};
  std::weak_ptr<Shared> weak = shared.weak_from_this();
  o.on_menu = [weak](const std::string& id) {
    if (auto s = weak.lock()) on_tray_menu_event(*s, id);
  };
  auto tray = platform::shell().create_tray(o);
  if (!tray) return tray.error();
  *shared.tray.lock() = TrayHandles{std::move(*tray), false};
  return {};
}

void on_tray_menu_event(Shared& shared, const std::string& id) {
  if (id == "open") {
    show_window(shared, "main");
  } else if (id == "problem") {
    open_problem_form(shared);
  } else if (id == "report") {
    send_manual_report(shared);
  } else if (id == "update") {
    show_window(shared, "main");
    install_update(shared);
  } else if (id == "quit") {
    platform::shell().exit(0);
  }
}

void send_manual_report(Shared& shared) {
  // exchange claims the flag in one step, so of two callers at once just one sees false and goes
  // on.
  if (shared.diag->diag_sending.exchange(true)) return;  // one manual report at a time
  *shared.diag->diag_note.lock() = std::nullopt;
  publish_state(shared);
  auto body = worker(g_report_worker);
  std::shared_ptr<Shared> self = shared.shared_from_this();
  auto started = spawn_unnamed([self, body] {
    if (body) {
      body(self);
    } else {
      // With no worker set, the claim is given up here. After body(self) nothing here clears the
      // flag, so that is left to the worker, and until then further reports are turned away.
      self->diag->diag_sending.store(false);
      publish_state(*self);
    }
  });
  if (!started) fatal("failed to spawn thread");
  started->detach();
}

void open_problem_form(Shared& shared) {
  shared.diag->problem_open.store(true);
  // A report on its way keeps its coming outcome.
  if (!shared.diag->problem_sending.load()) *shared.diag->problem_note.lock() = std::nullopt;
  show_window(shared, "main");
  publish_state(shared);
}

void set_manual_report_worker(std::function<void(std::shared_ptr<Shared>)> w) {
  std::lock_guard lock(g_workers_mutex);
  g_report_worker = std::move(w);
}

void set_update_installer(std::function<void(std::shared_ptr<Shared>)> installer) {
  std::lock_guard lock(g_workers_mutex);
  g_update_installer = std::move(installer);
}

// The installer runs on the calling thread, after the mutex is released.
void install_update(Shared& shared) {
  if (auto install = worker(g_update_installer)) {
    install(shared.shared_from_this());
  } else {
    log("ravlen: update failed: no update");
  }
}

}  // namespace ravlen::main
