// The preference and dictation-key commands.
//
// Each changes the settings under their lock and saves them while the lock
// is held; the lock is released before anything is published, played,
// started or handed to the hotkey module, so that a key event on the hook
// thread never waits for a file write.
#include "dictation/hotkey/capture.h"
#include "ravlen/log.h"
#include "ravlen/platform/shell.h"
#include "program/autostart.h"
#include "program/commands.h"
#include "shell/publish.h"
#include "shell/shared.h"
#include "shell/ui_strings.h"

namespace ravlen::main {
namespace {

// Changes the settings and saves them, under the settings lock. A failed
// save leaves the change in memory; the next save tries again.
template <typename Change>
void change_settings(Shared& shared, Change change) {
  auto settings = shared.settings.lock();
  change(*settings);
  settings->save();
}

Reply publish_and_resolve(Shared& shared) {
  publish_state(shared);
  return Reply::resolve();
}

}  // namespace

Reply command_set_language(const std::shared_ptr<Shared>& shared, const CommandArgs& args) {
  change_settings(*shared, [&](Settings& s) { s.ui_lang = args.ui_lang("lang"); });
  // A window that does not exist takes its title when it is built.
  if (platform::Shell* shell = platform::try_service<platform::Shell>(); shell && shell->window_exists("main")) {
    (void)shell->set_title("main", strings::t(shared->ui_language(), "title_main"));
  }
  return publish_and_resolve(*shared);
}

Reply command_set_engine(const std::shared_ptr<Shared>& shared, const CommandArgs& args) {
  change_settings(*shared, [&](Settings& s) {
    // The cloud needs a signed-in account with its profile.
    s.engine = s.account && s.me ? args.engine("engine") : Engine::Local;
  });
  return publish_and_resolve(*shared);
}

Reply command_set_sound_set(const std::shared_ptr<Shared>& shared, const CommandArgs& args) {
  const SoundSet set = args.sound_set("set");
  change_settings(*shared, [&](Settings& s) { s.sound_set = set; });
  sound::play(shared->sound, set, sound::SoundCue::Start);  // the preview
  return publish_and_resolve(*shared);
}

Reply command_set_text_size(const std::shared_ptr<Shared>& shared, const CommandArgs& args) {
  change_settings(*shared, [&](Settings& s) { s.text_size = args.text_size("size"); });
  return publish_and_resolve(*shared);
}

Reply command_set_diag_auto(const std::shared_ptr<Shared>& shared, const CommandArgs& args) {
  change_settings(*shared, [&](Settings& s) {
    s.diag_auto = args.flag("on");
    s.diag_asked = true;  // either answer settles the question
  });
  return publish_and_resolve(*shared);
}

Reply command_set_autostart(const std::shared_ptr<Shared>& shared, const CommandArgs& args) {
  const bool on = args.flag("on");
  change_settings(*shared, [&](Settings& s) { s.autostart = on; });
  apply_autostart(on);
  return publish_and_resolve(*shared);
}

Reply command_mac_open(const std::shared_ptr<Shared>&, const CommandArgs&) {
  // The page's macOS permission buttons are never shown here.
  return Reply::resolve();
}

Reply command_update_install(const std::shared_ptr<Shared>& shared, const CommandArgs&) {
  install_update(*shared);
  return Reply::resolve();
}

Reply command_hotkey_capture(const std::shared_ptr<Shared>& shared, const CommandArgs&) {
  if (hotkey::HotkeyState* h = shared->hotkey_state()) hotkey::begin_capture(*h);
  return publish_and_resolve(*shared);
}

Reply command_hotkey_cancel(const std::shared_ptr<Shared>& shared, const CommandArgs&) {
  if (hotkey::HotkeyState* h = shared->hotkey_state()) hotkey::cancel_capture(*h);
  return publish_and_resolve(*shared);
}

Reply command_hotkey_set(const std::shared_ptr<Shared>& shared, const CommandArgs& args) {
  std::optional<hotkey::Hotkey> binding = hotkey::Hotkey::parse(args.text("text"));
  if (!binding) return Reply::reject_text("unknown key");
  const hotkey::VerdictResult verdict = binding->verdict();
  if (verdict.verdict == hotkey::Verdict::Reject) {
    const UiLang lang = shared->ui_language();
    return Reply::reject_text(hotkey::reason_text(verdict.reason.value_or(""), binding->label(lang),
                                                  [lang](std::string_view key) { return strings::t(lang, key); }));
  }
  // A key that needs confirming was confirmed on the page before it came here.
  apply_hotkey(*shared, *binding);
  return Reply::resolve();
}

Reply command_hotkey_reset(const std::shared_ptr<Shared>& shared, const CommandArgs&) {
  apply_hotkey(*shared, hotkey::Hotkey::default_binding());
  return Reply::resolve();
}

void apply_hotkey(Shared& shared, const hotkey::Hotkey& binding) {
  const std::string text = binding.to_text();
  const bool is_default = binding == hotkey::Hotkey::default_binding();
  change_settings(shared, [&](Settings& s) { s.hotkey = is_default ? std::nullopt : std::optional(text); });
  // Before the hooks run there is nothing to tell: they read the setting when they start.
  if (hotkey::HotkeyState* h = shared.hotkey_state()) {
    hotkey::cancel_capture(*h);
    hotkey::set_binding(*h, binding);
  }
  logf("ravlen: hotkey set to {}", text);
  publish_state(shared);
}

}  // namespace ravlen::main
