#pragma once
// The whole state as the page sees it: an owned copy of the shared state,
// serialised as one JSON object with 42 keys in a fixed order.
#include <optional>
#include <string>

#include "diag/diag_notes.h"
#include "history/history_entry.h"
#include "ravlen/json.h"
#include "ravlen/me.h"
#include "shell/shared.h"
#include "shell/ui_strings.h"
#include "shell/update_info.h"

namespace ravlen {

struct StatusAccount {
  std::string email;
  std::optional<Me> me;
  json::Json serialize() const;  // {"email","me"}
};

struct StatusSnapshot {
  Phase phase = Phase::Loading;
  UiLang lang = UiLang::En;
  UiLang lang_choice = UiLang::System;
  const strings::TextMap* strings = nullptr;  // the parsed table's map of lang
  ModelState model;
  std::optional<std::string> last_text;
  std::optional<std::string> last_error;
  std::optional<std::string> backend;
  Engine engine = Engine::Local;
  bool cloud_offered = false;
  std::optional<StatusAccount> account;
  bool cloud_ready = false;
  std::optional<std::string> partial;
  bool diag_auto = false;
  bool diag_ask = true;
  std::optional<DiagNote> diag_note;
  bool diag_sending = false;
  bool problem_open = false;
  bool problem_sending = false;
  std::optional<ProblemNote> problem_note;
  SoundSet sound_set = SoundSet::Pup;
  TextSize text_size = TextSize::Medium;
  bool esc_hint = false;
  std::optional<uint32_t> history_days;
  std::optional<Entry> recovered;
  std::string hotkey_label;
  std::string hotkey_text;
  bool hotkey_default = true;
  bool hotkey_capturing = false;
  std::optional<std::string> hotkey_problem;
  bool hotkey_broken = false;
  std::optional<UpdateInfo> update;
  bool limit_warn = false;
  bool mic_settings = false;
  bool autostart = true;

  json::Json to_json() const;
  // Compact JSON text of to_json().
  std::string serialize() const;
};

inline constexpr std::string_view kProgramVersion = "0.1.20";

}  // namespace ravlen
