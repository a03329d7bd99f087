/*
 * Gathers the program's shared state into one owned snapshot and turns that into JSON.
 * Shared::status_snapshot() copies the state piece by piece, taking and releasing each lock in
 * turn, and derives a few fields from what it read. to_json() then works on the copy alone, and
 * serialize() dumps its result as text. Because the parts are read at different moments, two
 * fields taken under different locks may disagree for one snapshot.
 */
#include "shell/status_snapshot.h"

#include "shell/hotkey_problem_text.h"

namespace ravlen {

namespace {
// An absent value becomes null so that its key stays in the object; an empty string stays "" and
// is not turned into null.
json::Json text_or_null(const std::optional<std::string>& s) { return s ? json::Json(*s) : json::Json(nullptr); }
}  // namespace

json::Json StatusAccount::serialize() const {
  json::Json out = json::Json::object();
  out["email"] = email;
  out["me"] = me ? me->serialize() : json::Json(nullptr);
  return out;
}

json::Json StatusSnapshot::to_json() const {
  json::Json out = json::Json::object();
  out["phase"] = phase_name(phase);
  out["lang"] = lang == UiLang::Ru ? "ru" : "en";
  out["lang_choice"] = ui_lang_name(lang_choice);
  json::Json texts = json::Json::object();
  // A snapshot that was only default-constructed has no table; its "strings" is then an empty
  // object, not null.
  if (strings)
    for (const auto& [key, text] : *strings) texts[key] = text;
  out["strings"] = std::move(texts);
  out["model"] = model.serialize();
  out["last_text"] = text_or_null(last_text);
  out["last_error"] = text_or_null(last_error);
  out["wayland"] = false;
  out["backend"] = text_or_null(backend);
  out["engine"] = engine_name(engine);
  out["cloud_offered"] = cloud_offered;
  out["account"] = account ? account->serialize() : json::Json(nullptr);
  out["cloud_ready"] = cloud_ready;
  out["partial"] = text_or_null(partial);
  out["diag_auto"] = diag_auto;
  out["diag_ask"] = diag_ask;
  out["diag_note"] = diag_note_json(diag_note);
  out["diag_sending"] = diag_sending;
  out["problem_open"] = problem_open;
  out["problem_sending"] = problem_sending;
  out["problem_note"] = problem_note_json(problem_note);
  out["sound_set"] = sound_set_name(sound_set);
  out["text_size"] = text_size_name(text_size);
  out["esc_hint"] = esc_hint;
  // Null means no number of days is set; a stored 0 is written as 0.
  out["history_days"] = history_days ? json::Json(*history_days) : json::Json(nullptr);
  out["recovered"] = recovered ? recovered->serialize() : json::Json(nullptr);
  out["hotkey_label"] = hotkey_label;
  out["hotkey_text"] = hotkey_text;
  out["hotkey_default"] = hotkey_default;
  out["hotkey_capturing"] = hotkey_capturing;
  out["hotkey_problem"] = text_or_null(hotkey_problem);
  out["hotkey_broken"] = hotkey_broken;
  out["local_engine"] = true;
  out["mac"] = false;
  out["perm_accessibility"] = true;
  out["rosetta"] = false;
  out["update"] = update ? update->serialize() : json::Json(nullptr);
  out["version"] = kProgramVersion;
  out["limit_warn"] = limit_warn;
  out["mic_settings"] = mic_settings;
  out["autostart"] = autostart;
  out["autostart_available"] = true;
  return out;
}

std::string StatusSnapshot::serialize() const { return json::dump(to_json()); }

StatusSnapshot Shared::status_snapshot() {
  // Fields not assigned below keep the defaults of the struct, which to_json() accepts as they
  // are.
  StatusSnapshot s;
  // One lock at a time: the copy is best-effort, not atomic across parts.
  const UiLang lang = ui_language();
  s.lang = lang;
  // This borrows a pointer into the static table, which is not changed once built, so copies of
  // the snapshot can share it without a lock.
  s.strings = &strings::language_map(lang);
  s.phase = *phase.lock();
  s.lang_choice = settings.lock()->ui_lang;
  s.model = *model.lock();
  s.last_text = *last_text.lock();
  s.last_error = *last_error.lock();
  std::optional<std::string> recognizer_name;
  {
    // The pointer is copied out and the read lock ends with this statement, so name() runs without
    // holding it.
    RecognizerPtr r = *recognizer.read();
    if (r) recognizer_name = r->name();
  }
  {
    auto st = settings.lock();
    // Both the account and its `me` record are needed. With an account but no `me`, the account is
    // still shown, yet the engine reads Local and the cloud is neither offered nor ready, whatever
    // engine the settings hold.
    const bool signed_in = st->account && st->me;
    s.engine = signed_in ? st->engine : Engine::Local;
    s.cloud_offered = signed_in;
    s.cloud_ready = signed_in && st->engine == Engine::Cloud;
    if (st->account) s.account = StatusAccount{st->account->email, st->me};
  }
  // This needs cloud_ready and recognizer_name from the blocks above. The cloud wins even when a
  // recognizer is loaded; with neither, the backend is null.
  s.backend = s.cloud_ready ? std::optional<std::string>("cloud") : recognizer_name;
  s.partial = *partial.lock();
  {
    auto st = settings.lock();
    s.diag_auto = st->diag_auto;
    // The setting records that the question was asked, the snapshot that it still has to be, hence
    // the negation.
    s.diag_ask = !st->diag_asked;
  }
  s.diag_note = *diag->diag_note.lock();
  s.diag_sending = diag->diag_sending.load();
  s.problem_open = diag->problem_open.load();
  s.problem_sending = diag->problem_sending.load();
  s.problem_note = *diag->problem_note.lock();
  {
    auto st = settings.lock();
    s.text_size = st->text_size;
    s.sound_set = st->sound_set;
  }
  const hotkey::Hotkey key = main::current_hotkey(*this);
  hotkey::HotkeyStatus problem;
  // Without a hotkey state, capturing stays false and `problem` keeps its default value, which the
  // lines below still read.
  if (hotkey::HotkeyState* h = hotkey_state()) {
    s.hotkey_capturing = hotkey::is_capturing(*h);
    problem = hotkey::status(*h);
  }
  // A setting that was never chosen counts as on.
  s.autostart = settings.lock()->autostart.value_or(true);
  s.esc_hint = esc_hint.lock()->has_value();
  s.history_days = settings.lock()->history_days;
  {
    auto list = recovered.lock();
    // Only the front entry is shown, however many the list holds; an empty list leaves the field
    // null.
    if (!list->empty()) s.recovered = list->front();
  }
  s.hotkey_label = key.label(lang);
  s.hotkey_text = key.to_text();
  s.hotkey_default = key == hotkey::Hotkey::default_binding();
  s.hotkey_problem = hotkey::problem_text(problem, lang);
  s.hotkey_broken = problem.kind == hotkey::HotkeyStatus::Kind::Failed;
  s.update = update::current_update_info(update);
  s.limit_warn = limit_warn.load();
  // True only when the flag is set and there is a non-empty error text. The error is read afresh
  // under its own lock, so it can be newer than the s.last_error copied above.
  s.mic_settings = mic_settings.load() && [&] {
    auto e = last_error.lock();
    return e->has_value() && !(*e)->empty();
  }();
  return s;
}

}  // namespace ravlen
