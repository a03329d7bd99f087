/*
 * Stores phase changes and answers short questions about the shared state: how far the local
 * engine is, whether the cloud can be used, which key and how many threads apply. Both phase
 * setters let go of the phase lock before publish_state, and the questions hold their locks only
 * while they read.
 */
#include "shell/shared.h"

#include <algorithm>

#include "shell/publish.h"
#include "ravlen/platform/sysinfo.h"
#include "shell/ui_strings.h"

namespace ravlen {

json::Json ModelState::serialize() const {
  json::Json out = json::Json::object();
  out["present"] = present;
  out["downloading"] = downloading;
  out["done"] = done;
  out["total"] = total;
  out["error"] = error ? json::Json(*error) : json::Json(nullptr);
  return out;
}

Shared::Shared(Settings loaded, std::shared_ptr<Diag> d, sound::SoundSender sound_sender,
               history::HistoryStore history_store)
    : settings("settings", std::move(loaded)),
      diag(d ? std::move(d) : std::make_shared<Diag>(diag::ReportContext{}, std::nullopt)),
      sound(std::move(sound_sender)),
      history(std::move(history_store)) {}

void Shared::set_phase(Phase value) {
  *phase.lock() = value;
  main::publish_state(*this);
}

void Shared::set_model_phase(Phase value) {
  {
    // Test and write share one hold of the lock, so a dictation cannot start in between and lose
    // its phase.
    auto p = phase.lock();
    if (!is_dictation_phase(*p)) *p = value;
  }
  main::publish_state(*this);
}

LocalEngineState Shared::local_engine_state() {
  // A loaded recogniser counts before the model state; its read lock ends with the condition,
  // before the model lock is taken.
  if (*recognizer.read()) return LocalEngineState::Loaded;
  auto m = model.lock();
  if (m->downloading) return LocalEngineState::Downloading;
  // A present model with an error falls through to None.
  if (m->present && !m->error) return LocalEngineState::Present;
  return LocalEngineState::None;
}

UiLang Shared::ui_language() {
  auto s = settings.lock();
  return strings::system_language(s->ui_lang);
}

bool Shared::cloud_usable() {
  auto s = settings.lock();
  return s->account && s->me && s->engine == Engine::Cloud;
}

hotkey::HotkeyState* Shared::hotkey_state() const {
  const std::shared_ptr<hotkey::HotkeyState>* h = hotkey.get();
  return h ? h->get() : nullptr;
}

namespace main {

uint64_t worker_thread_count(Shared& shared) {
  std::optional<uint64_t> threads = shared.settings.lock()->threads;
  // A hand-edited settings file must not ask for thousands of threads.
  if (threads) return std::clamp<uint64_t>(*threads, 1, 64);
  unsigned cpus = platform::sysinfo().cpu_count();
  // The half rounds down: 1 processor gives 0, raised to 1; 6 give 3; 16 give 8, cut to 4.
  return std::clamp<uint64_t>(cpus / 2, 1, 4);
}

hotkey::Hotkey current_hotkey(Shared& shared) {
  if (hotkey::HotkeyState* h = shared.hotkey_state()) return hotkey::binding(*h);
  std::optional<std::string> stored = shared.settings.lock()->hotkey;
  std::optional<hotkey::Hotkey> parsed = stored ? hotkey::Hotkey::parse(*stored) : std::nullopt;
  return parsed.value_or(hotkey::Hotkey::default_binding());
}

}  // namespace main
}  // namespace ravlen
