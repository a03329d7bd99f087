#include "shell/settings.h"

#include <fcntl.h>
#include <stdio.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <system_error>

#include "ravlen/diag_ids.h"
#include "ravlen/files.h"
#include "ravlen/log.h"
#include "ravlen/platform/folders.h"
#include "shell/token_seal.h"

namespace ravlen {

namespace fs = std::filesystem;
using json::Json;

Result<UiLang> read_ui_lang(const Json& v) {
  auto i = json::read_name(v, kUiLangNames);
  if (!i) return i.error();
  return static_cast<UiLang>(*i);
}

Result<Engine> read_engine(const Json& v) {
  auto i = json::read_name(v, kEngineNames);
  if (!i) return i.error();
  return static_cast<Engine>(*i);
}

Result<TextSize> read_text_size(const Json& v) {
  auto i = json::read_name(v, kTextSizeNames);
  if (!i) return i.error();
  return static_cast<TextSize>(*i);
}

namespace {

constexpr std::array<std::string_view, 14> kKeys = {
    "ui_lang",     "threads",    "engine",    "account",      "me",     "me_checked", "diag_auto",
    "diag_asked",  "install_id", "sound_set", "text_size", "history_days", "hotkey", "autostart"};

constexpr std::array<std::string_view, 3> kAccountKeys = {"email", "refresh_token", "device_id"};

Error field_error(std::string_view key, const Error& e) { return Error(fmt::format("field `{}`", key), e); }

// Reads one optional value: null is absent, anything else goes through read.
template <typename T, typename F>
Status read_optional(const Json& v, std::optional<T>& out, F read) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  auto r = read(v);
  if (!r) return r.error();
  out = std::move(*r);
  return {};
}

template <typename T, typename F>
Status read_required(const Json& v, T& out, F read) {
  auto r = read(v);
  if (!r) return r.error();
  out = std::move(*r);
  return {};
}

Result<AccountSettings> read_account(const Json& v) {
  AccountSettings a;
  bool have_email = false, have_token = false;
  auto take = [&](std::string_view key, const Json& value) -> Status {
    if (key == "email") {
      have_email = true;
      return read_required(value, a.email, json::get_string);
    }
    if (key == "refresh_token") {
      have_token = true;
      return read_required(value, a.refresh_token, json::get_string);
    }
    if (key == "device_id") return read_optional(value, a.device_id, json::get_string);
    return {};
  };
  if (v.is_object()) {
    for (auto it = v.begin(); it != v.end(); ++it) {
      Status st = take(it.key(), it.value());
      if (!st) return field_error(it.key(), st.error());
    }
  } else if (v.is_array()) {
    if (v.size() > kAccountKeys.size()) return Error("invalid length, expected struct AccountSettings with 3 elements");
    for (size_t i = 0; i < v.size(); ++i) {
      Status st = take(kAccountKeys[i], v[i]);
      if (!st) return field_error(kAccountKeys[i], st.error());
    }
  } else {
    return Error(fmt::format("invalid type: {}, expected struct AccountSettings", json::type_name(v)));
  }
  if (!have_email) return Error("missing field `email`");
  if (!have_token) return Error("missing field `refresh_token`");
  return a;
}

Status read_field(Settings& s, std::string_view key, const Json& v) {
  if (key == "ui_lang") return read_required(v, s.ui_lang, read_ui_lang);
  if (key == "threads") return read_optional(v, s.threads, json::get_u64);
  if (key == "engine") return read_required(v, s.engine, read_engine);
  if (key == "account") return read_optional(v, s.account, read_account);
  if (key == "me") {
    auto me = Me::deserialize_optional(v);
    if (!me) return me.error();
    s.me = *me;
    return {};
  }
  if (key == "me_checked") return read_required(v, s.me_checked, json::get_i64);
  if (key == "diag_auto") return read_required(v, s.diag_auto, json::get_bool);
  if (key == "diag_asked") return read_required(v, s.diag_asked, json::get_bool);
  if (key == "install_id") return read_optional(v, s.install_id, json::get_string);
  if (key == "sound_set") return read_required(v, s.sound_set, read_sound_set);
  if (key == "text_size") return read_required(v, s.text_size, read_text_size);
  if (key == "history_days") {
    Status st = read_optional(v, s.history_days, json::get_u32);
    // A retention of 0 days would delete every entry at once: it reads as none (keep all).
    if (st && s.history_days == 0u) s.history_days.reset();
    return st;
  }
  if (key == "hotkey") return read_optional(v, s.hotkey, json::get_string);
  if (key == "autostart") return read_optional(v, s.autostart, json::get_bool);
  return {};  // unknown keys are skipped
}

std::atomic<bool> g_keyring_warned{false};
std::atomic<bool> g_locked_warned{false};

// Logs a failed save, once for as long as saves keep failing the same way.
void note_save(const Status& saved) {
  static std::mutex mutex;
  static std::string last;
  std::string text = saved ? std::string() : saved.error().text();
  {
    std::lock_guard lock(mutex);
    if (text == last) return;
    last = text;
  }
  if (!saved) logf("ravlen: settings: not saved ({}); the settings are kept in memory", text);
}
// Set while an invalid settings file could not be set aside: it is the only
// copy of the user's settings, so nothing is saved over it.
std::atomic<bool> g_keep_file{false};

// The sealed text that the settings file holds, as last opened or written,
// with the token it holds. While the keyring cannot seal (locked, or not
// answering), a save of the same token writes that text back, so a keyring
// that locks during a session neither drops the sign-in from the file nor
// lets it be written in the clear. A token refreshed meanwhile has no sealed
// text yet and stays in memory only.
struct SealedCopy {
  fs::path file;
  std::string token, sealed;
};
std::mutex g_sealed_mutex;
std::optional<SealedCopy> g_sealed;

void remember_sealed(std::optional<SealedCopy> copy) {
  std::lock_guard lock(g_sealed_mutex);
  g_sealed = std::move(copy);
}

std::optional<std::string> sealed_copy(const fs::path& file, const std::string& token) {
  std::lock_guard lock(g_sealed_mutex);
  if (!g_sealed || g_sealed->file != file || g_sealed->token != token) return std::nullopt;
  return g_sealed->sealed;
}

// Moves an invalid settings file out of the way: to "{path}.bad" (replacing
// an older one), else to the first free "{path}.bad.1" ... "{path}.bad.99".
// Gives the new name; none when no name could be made.
std::optional<fs::path> set_aside(const fs::path& path) {
  const std::string bad = path.string() + ".bad";
  if (::rename(path.c_str(), bad.c_str()) == 0) return fs::path(bad);
  for (int n = 1; n <= 99; ++n) {
    const std::string name = bad + "." + std::to_string(n);
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE) == 0) return fs::path(name);
    if (errno != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

Result<Settings> Settings::parse(std::string_view text) {
  auto doc = json::parse_strict(text);
  if (!doc) return doc.error();
  Settings s;
  if (doc->is_object()) {
    for (auto it = doc->begin(); it != doc->end(); ++it) {
      Status st = read_field(s, it.key(), it.value());
      if (!st) return field_error(it.key(), st.error());
    }
  } else if (doc->is_array()) {
    if (doc->size() > kKeys.size()) return Error("invalid length, expected struct Settings with 14 elements");
    for (size_t i = 0; i < doc->size(); ++i) {
      Status st = read_field(s, kKeys[i], (*doc)[i]);
      if (!st) return field_error(kKeys[i], st.error());
    }
  } else {
    return Error(fmt::format("invalid type: {}, expected struct Settings", json::type_name(*doc)));
  }
  return s;
}

std::string Settings::to_file_text(const std::optional<std::string>& sealed_token) const {
  auto opt = [](const auto& o) -> Json { return o ? Json(*o) : Json(nullptr); };
  Json j = Json::object();
  j["ui_lang"] = ui_lang_name(ui_lang);
  j["threads"] = opt(threads);
  j["engine"] = engine_name(engine);
  const std::optional<AccountSettings>& written = account ? account : locked_account;
  if (written && sealed_token) {
    Json a = Json::object();
    a["email"] = written->email;
    a["refresh_token"] = *sealed_token;
    a["device_id"] = opt(written->device_id);
    j["account"] = std::move(a);
  } else {
    j["account"] = nullptr;
  }
  j["me"] = me ? me->serialize() : Json(nullptr);
  j["me_checked"] = me_checked;
  j["diag_auto"] = diag_auto;
  j["diag_asked"] = diag_asked;
  j["install_id"] = opt(install_id);
  j["sound_set"] = sound_set_name(sound_set);
  j["text_size"] = text_size_name(text_size);
  j["history_days"] = opt(history_days);
  j["hotkey"] = opt(hotkey);
  j["autostart"] = opt(autostart);
  return json::dump_pretty(j);
}

std::optional<fs::path> Settings::path() {
  auto dir = platform::folders().config_dir();
  if (!dir) return std::nullopt;
  return *dir / "settings.json";
}

Settings Settings::load() {
  Settings s;
  bool plain_token = false;
  g_keep_file.store(false);
  auto p = path();
  if (p) {
    auto text = files::read_file(*p, kMaxFileBytes);
    // A pipe, a device, a folder or an oversized file in its place is as
    // invalid as bad JSON.
    Result<Settings> parsed = text ? parse(*text) : text.error();
    if (parsed) {
      s = std::move(*parsed);
    } else if (text || parsed.error().has_kind(files::kRefusedKind)) {
      // Keep the invalid file for the user instead of overwriting it unseen.
      auto kept = set_aside(*p);
      if (kept) {
        logf("ravlen: settings: {} is invalid, kept as {}", p->string(), kept->string());
      } else {
        // Saving would overwrite the one copy of the user's file.
        g_keep_file.store(true);
        logf("ravlen: settings: {} is invalid and could not be set aside; running on the defaults without saving",
             p->string());
      }
    }
  }
  if (!s.diag_asked) s.diag_auto = false;
  if (s.account) {
    if (token_seal::is_sealed(s.account->refresh_token)) {
      s.locked_account = std::exchange(s.account, std::nullopt);
      (void)s.take_opened(token_seal::open(s.locked_account->refresh_token));
    } else {
      plain_token = true;
    }
  }
  bool new_id = false;
  if (!s.install_id) {
    s.install_id = diag::new_install_id();
    new_id = true;
  }
  if (new_id || plain_token) s.save();
  return s;
}

bool Settings::unlock_account(Guarded<Settings>& settings) {
  std::optional<AccountSettings> waiting = settings.lock()->locked_account;
  if (!waiting) return false;
  Result<std::string> token = token_seal::open(waiting->refresh_token);
  auto s = settings.lock();
  if (s->locked_account != waiting) return false;  // signed in, signed out or unlocked meanwhile
  return s->take_opened(std::move(token));
}

bool Settings::take_opened(Result<std::string> token) {
  if (token) {
    account = std::exchange(locked_account, std::nullopt);
    if (auto p = path()) remember_sealed(SealedCopy{*p, *token, account->refresh_token});
    account->refresh_token = std::move(*token);
    return true;
  }
  if (token.error().has_kind(token_seal::kUnreachable)) {
    if (!g_locked_warned.exchange(true))
      logf("ravlen: settings: the saved sign-in waits for the keyring ({})", token.error().text());
    return false;
  }
  log("ravlen: settings: the saved sign-in could not be unlocked, signing out");
  locked_account.reset();
  me.reset();
  save();
  return false;
}

void Settings::save() const {
  auto p = path();
  if (!p) return;
  std::optional<std::string> sealed;
  if (account) {
    auto r = token_seal::seal(account->refresh_token);
    if (r) {
      sealed = std::move(*r);
    } else {
      if (r.error().has_kind(token_seal::kUnreachable)) sealed = sealed_copy(*p, account->refresh_token);
      if (!sealed && !g_keyring_warned.exchange(true))
        logf("ravlen: settings: no keyring ({}), the sign-in is kept in memory only", r.error().text());
    }
  } else if (locked_account) {
    sealed = locked_account->refresh_token;  // written back as it was read
  }
  if (g_keep_file.load()) return;
  Status saved = files::create_dirs(p->parent_path());
  if (saved) saved = files::write_atomic(*p, to_file_text(sealed), files::kPrivateFile, fs::path(p->string() + ".tmp"));
  // What the file holds now; nothing when it holds no sealed token (signed
  // out, or a token that could not be sealed), so no token is kept for nothing.
  if (saved) remember_sealed(account && sealed ? std::optional(SealedCopy{*p, account->refresh_token, *sealed})
                                               : std::nullopt);
  note_save(saved);
}

}  // namespace ravlen
