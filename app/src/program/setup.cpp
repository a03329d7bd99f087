/*
 * Brings the program up in a fixed order on the calling thread and leaves the long work to
 * threads. Later steps use what earlier ones found: the model's presence decides whether a login
 * start needs a window, and the sender given by workers.start is what arm_hotkey feeds. The paste
 * and hotkey callbacks hold weak pointers to the shared state, while the thread bodies started
 * here hold strong ones.
 */
#include "program/setup.h"

#include <algorithm>

#include "account/account_poll.h"
#include "diag/shell_diag.h"
#include "dictation/hotkey/hook.h"
#include "history/history_shell.h"
#include "ravlen/log.h"
#include "ravlen/thread.h"
#include "recognition/model_workers.h"
#include "program/autostart.h"
#include "shell/publish.h"
#include "program/run_events.h"
#include "shell/shared.h"
#include "shell/window.h"
#include "update/update.h"

namespace ravlen::main {

namespace fs = std::filesystem;

namespace {

// A failure is logged and not passed on, so setup continues without a tray.
void build_tray(Shared& shared) {
  if (auto built = build_tray_menu(shared); !built)
    logf("ravlen: initial tray build failed ({}), will retry", built.error().text());
}

// Finds the model and starts its load, or resumes a download. Gives whether
// the model is present.
bool start_model(const std::shared_ptr<Shared>& shared, const SetupWorkers& workers) {
  const model::ModelSpec& manifest = *model_source().manifest;
  Result<fs::path> folder = model::model_dir(manifest);
  // A folder that could not be resolved counts as not present; the short circuit keeps *folder
  // from being read in that case.
  const bool present = folder && model::files_present(manifest, *folder);
  logf("ravlen: model dir {} present={}", folder ? folder->string() : folder.error().text(), present);
  shared->model.lock()->present = present;
  if (present) {
    workers.load_model(shared);
  } else {
    *shared->phase.lock() = Phase::NoModel;
    // Bytes on disk mean that a download had begun. With 0 bytes nothing is fetched here and the
    // phase stays at NoModel.
    if (folder && model::bytes_present(manifest, *folder) > 0) {
      log("ravlen: resuming the interrupted model download");
      workers.resume_download(shared);
    }
  }
  return present;
}

// The setting has three states. Unset is stored as true and applied, false is applied as off, and
// true changes nothing, so a user's later change to the system entry is not overwritten.
void start_at_login(Shared& shared) {
  std::optional<bool> wanted;
  {
    auto s = shared.settings.lock();
    wanted = s->autostart;
    // Changed and saved under the lock; apply_autostart runs after the block has released it.
    if (!wanted) {
      s->autostart = true;
      s->save();
    }
  }
  if (!wanted)
    apply_autostart(true);
  else if (!*wanted)
    apply_autostart(false);
}

void open_window(const std::shared_ptr<Shared>& shared, const std::vector<std::string>& args, bool model_present) {
  // Without the login switch this is an ordinary start, which opens the window whether or not a
  // model is there.
  if (std::find(args.begin(), args.end(), kAutostartSwitch) == args.end()) {
    create_window(*shared, "main");
    return;
  }
  const bool tray_only = model_present || shared->cloud_usable();
  logf("ravlen: started at login{}", tray_only ? ": tray only" : ", nothing to dictate with yet: window");
  // If this thread cannot start, setup goes on; the other threads started in this file are treated
  // as required.
  if (auto t = spawn_named("ravlen-tray-retry", [shared] { tray_retry_thread_main(shared); })) t->detach();
  if (!tray_only) create_window(*shared, "main");
}

}  // namespace

SetupWorkers program_workers() {
  SetupWorkers w;
  w.load_model = spawn_model_load;
  w.resume_download = start_model_download;
  w.start = [](const std::shared_ptr<Shared>& shared, bool signed_in) {
    history::spawn_history_thread(shell_history(shared));
    // A saved sign-in that waits for the keyring is tried again until it opens.
    const bool locked = !signed_in && shared->settings.lock()->locked_account.has_value();
    if (signed_in || locked) {
      auto t = spawn_unnamed([shared, signed_in] {
        if (signed_in)
          account_poll_thread_main(shared);
        else
          keyring_wait_thread_main(shared);
      });
      if (!t) fatal("failed to spawn thread");
      t->detach();
    }
    spawn_diag_thread(shell_diag(shared));
    update::spawn_update_thread(shared);
    auto [events, events_rx] = channel<DictationEvent>();
    recorder::Recorder recorder = recorder::Recorder::spawn();
    // Weak, so the paste thread's callback does not keep the state alive; an error reported after
    // the state is gone is not counted.
    std::weak_ptr<Shared> weak = shared;
    paste::PasteSender paste = paste::spawn_paste_thread([weak](std::string_view code) {
      if (auto s = weak.lock()) s->diag->count_error(code);
    });
    paste::register_global_sender(paste);
    // Shared holders let the lambda be copied although its contents are moved out when it runs. It
    // must therefore run just once.
    auto rx = std::make_shared<Receiver<DictationEvent>>(std::move(events_rx));
    auto rec = std::make_shared<recorder::Recorder>(std::move(recorder));
    spawn_detached_or_die("ravlen-dictation", "spawn dictation thread", [rx, shared, rec, paste] {
      dictation_thread_main(std::move(*rx), shared, std::move(*rec), paste);
    });
    return events;
  };
  w.arm_hotkey = [](const std::shared_ptr<Shared>& shared, const hotkey::Hotkey& key, Sender<DictationEvent> events) {
    std::weak_ptr<Shared> weak = shared;
    // The returned state is stored in `shared` itself, so a strong pointer in the callback could
    // close an ownership cycle. Notices that come after the state is gone are dropped.
    auto state = hotkey::start(key, [weak, events](const hotkey::HotkeyNotice& notice) {
      if (auto s = weak.lock()) on_hotkey_event(s, events, notice);
    });
    shared->hotkey.set(std::move(state));
  };
  return w;
}

void setup(const std::shared_ptr<Shared>& shared, const std::vector<std::string>& args, const SetupWorkers& workers) {
  build_tray(*shared);
  const bool signed_in = shared->settings.lock()->account.has_value();
  const bool model_present = start_model(shared, workers);
  start_at_login(*shared);
  open_window(shared, args, model_present);
  // Runs before workers.start spawns the history thread, so that thread begins with the repair
  // already done.
  history::recover_at_start(*shell_history(shared));
  Sender<DictationEvent> events = workers.start(shared, signed_in);
  // The hooks do not run yet: this is the stored key, AltGr when it names none.
  const hotkey::Hotkey key = current_hotkey(*shared);
  logf("ravlen: hotkey {}", key.to_text());
  // Armed after workers.start, so the dictation thread and its queue exist before the first key
  // event can be sent.
  workers.arm_hotkey(shared, key, std::move(events));
  publish_state(*shared);
}

void tray_retry_thread_main(std::shared_ptr<Shared> shared) {
  // The pauses add up: 5, then 5 + 10 = 15, then 15 + 15 = 30 s.
  for (Duration pause : {Duration(5s), Duration(10s), Duration(15s)}) {
    clock().sleep_for(pause);
    publish_state(*shared);
  }
}

}  // namespace ravlen::main
