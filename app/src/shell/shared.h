#pragma once
// The one application state object. Every thread and command handler holds
// a reference; each part sits behind its own lock, a few flags are plain
// atomics, and the loaded recogniser sits behind a read-write lock.
//
// Lock order where two are held: the model state before the settings; the
// history id of the last text, then the last text, then the undo copy. The
// status snapshot and the publishing step take one lock at a time.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "account/token_cache.h"
#include "diag/diag.h"
#include "dictation/sound.h"
#include "history/history.h"
#include "history/history_entry.h"
#include "dictation/hotkey/state.h"
#include "ravlen/clock.h"
#include "ravlen/fatal.h"
#include "ravlen/recognizer.h"
#include "shell/settings.h"
#include "shell/update_info.h"

namespace ravlen {

namespace platform {
class Tray;
}

enum class Phase : uint8_t { NoModel, Downloading, Loading, Ready, Recording, HandsFree, Transcribing };

inline constexpr std::array<std::string_view, 7> kPhaseNames = {
    "no_model", "downloading", "loading", "ready", "recording", "hands_free", "transcribing"};
inline std::string_view phase_name(Phase p) { return kPhaseNames[static_cast<size_t>(p)]; }
// A dictation runs: it records, or its text is being recognised and delivered.
inline bool is_dictation_phase(Phase p) {
  return p == Phase::Recording || p == Phase::HandsFree || p == Phase::Transcribing;
}

// Bytes of the whole model (the four model files).
inline constexpr uint64_t kModelTotalBytes = 670'576'831;

struct ModelState {
  bool present = false;
  bool downloading = false;
  uint64_t done = 0;
  uint64_t total = kModelTotalBytes;
  std::optional<std::string> error;  // already in the user's words

  // {"present","downloading","done","total","error"}
  json::Json serialize() const;
  bool operator==(const ModelState&) const = default;
};

struct PendingUndo {
  std::string id;
  std::string text;
};

// What decides the dictation thread's resting phase.
enum class LocalEngineState : uint8_t { None = 0, Downloading = 1, Present = 2, Loaded = 3 };

// The tray icon and its menu, touched on the main thread only.
struct TrayHandles {
  std::shared_ptr<platform::Tray> tray;
  bool update_shown = false;  // the "update" item stands in the menu
};

// A value set once and read without a lock afterwards.
template <typename T>
class SetOnce {
 public:
  // False when a value was set before (the new one is dropped).
  bool set(T value) {
    bool done = false;
    std::call_once(once_, [&] {
      value_ = std::move(value);
      ready_.store(true, std::memory_order_release);
      done = true;
    });
    return done;
  }
  const T* get() const { return ready_.load(std::memory_order_acquire) ? &value_ : nullptr; }

 private:
  std::once_flag once_;
  std::atomic<bool> ready_{false};
  T value_{};
};

struct StatusSnapshot;

class Shared : public std::enable_shared_from_this<Shared> {
 public:
  // `diag` is the one diagnostics state made at start; without one (tests)
  // the counters and notes live in memory only. Without a sound worker cues
  // go nowhere; without a history store nothing is kept.
  explicit Shared(Settings loaded, std::shared_ptr<Diag> diag = nullptr, sound::SoundSender sound = {},
                  history::HistoryStore history = history::HistoryStore(std::nullopt));

  Guarded<Settings> settings;
  GuardedRw<RecognizerPtr> recognizer{"recognizer"};
  Guarded<ModelState> model{"model"};
  Guarded<std::optional<std::string>> last_text{"last text"};
  Guarded<std::optional<std::string>> last_text_id{"last text id"};
  Guarded<std::optional<PendingUndo>> pending_undo{"pending undo"};
  Guarded<std::optional<std::string>> last_error{"last error"};
  Guarded<std::optional<TrayHandles>> tray{"tray"};
  Guarded<std::optional<std::string>> partial{"partial"};
  Guarded<std::optional<Instant>> esc_hint{"esc hint"};
  // Error counters, and the outcomes and flags of the manual and problem reports.
  const std::shared_ptr<Diag> diag;
  // The request side of the feedback-sound worker.
  const sound::SoundSender sound;
  // The "Recordings" folder, and which deletion of each entry is the latest
  // (the undo windows of every history command and worker rely on it).
  const history::HistoryStore history;
  Guarded<history::Deletions> history_deletions{"history deletions"};
  Guarded<std::vector<Entry>> recovered{"recovered"};
  SetOnce<std::shared_ptr<hotkey::HotkeyState>> hotkey;
  // The account session: the access token and its refreshes.
  TokenCache token_cache;
  std::atomic<uint64_t> google_generation{0};
  // Set while an account_refresh command waits on the service.
  std::atomic<bool> account_refresh_running{false};
  UpdateState update;
  Guarded<Phase> phase{"phase", Phase::Loading};
  std::atomic<bool> download_cancel{false};
  std::atomic<bool> limit_warn{false};
  std::atomic<bool> mic_settings{false};

  // Stores the phase and publishes the state, also when it did not change.
  void set_phase(Phase phase);
  // The model workers' phase ("downloading", "loading", "ready", "no_model"):
  // it never replaces the phase of a running dictation, whose end sets the
  // phase from the model's state. Publishes the state either way.
  void set_model_phase(Phase phase);
  LocalEngineState local_engine_state();
  // "en" or "ru" by the ui_lang setting (the system's languages for "system").
  UiLang ui_language();
  // Signed in, with a cached profile, and the engine setting "cloud".
  bool cloud_usable();
  // The running hotkey module, or null before its hooks run.
  hotkey::HotkeyState* hotkey_state() const;

  StatusSnapshot status_snapshot();
};

namespace main {
// The threads of the local recogniser: the "threads" setting (kept within
// 1 to 64), otherwise half the processors, at least 1 and at most 4.
uint64_t worker_thread_count(Shared& shared);
// The key in force: the running module's binding, else the "hotkey"
// setting, AltGr when that is absent or does not parse.
hotkey::Hotkey current_hotkey(Shared& shared);
}  // namespace main

}  // namespace ravlen
