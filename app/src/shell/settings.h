#pragma once
// The user's settings and the file "settings.json" that keeps them.
//
// The file lives in the settings folder (platform::Folders::config_dir). It is
// read once at start; afterwards every change is made under the settings lock
// and followed by save(), which rewrites the whole file through a temporary
// sibling "settings.json.tmp" and a rename.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "ravlen/error.h"
#include "ravlen/fatal.h"
#include "ravlen/json.h"
#include "ravlen/me.h"
#include "dictation/sound_set.h"

namespace ravlen {

enum class UiLang : uint8_t { System, En, Ru };
enum class Engine : uint8_t { Cloud, Local };
enum class TextSize : uint8_t { Small, Medium, Large, XLarge };

inline constexpr std::array<std::string_view, 3> kUiLangNames = {"system", "en", "ru"};
inline constexpr std::array<std::string_view, 2> kEngineNames = {"cloud", "local"};
inline constexpr std::array<std::string_view, 4> kTextSizeNames = {"small", "medium", "large", "xlarge"};

inline std::string_view ui_lang_name(UiLang v) { return kUiLangNames[static_cast<size_t>(v)]; }
inline std::string_view engine_name(Engine v) { return kEngineNames[static_cast<size_t>(v)]; }
inline std::string_view text_size_name(TextSize v) { return kTextSizeNames[static_cast<size_t>(v)]; }

Result<UiLang> read_ui_lang(const json::Json& value);
Result<Engine> read_engine(const json::Json& value);
Result<TextSize> read_text_size(const json::Json& value);

// The signed-in account. The refresh token is plain in memory; in the file it
// is sealed (see token_seal.h).
struct AccountSettings {
  std::string email;
  std::string refresh_token;
  std::optional<std::string> device_id;

  bool operator==(const AccountSettings&) const = default;
};

inline constexpr uint32_t kDefaultHistoryDays = 30;

struct Settings {
  UiLang ui_lang = UiLang::System;
  std::optional<uint64_t> threads;
  Engine engine = Engine::Cloud;
  std::optional<AccountSettings> account;
  std::optional<Me> me;
  int64_t me_checked = 0;
  bool diag_auto = false;
  bool diag_asked = false;
  std::optional<std::string> install_id;
  SoundSet sound_set = SoundSet::Pup;
  TextSize text_size = TextSize::Medium;
  std::optional<uint32_t> history_days = kDefaultHistoryDays;
  std::optional<std::string> hotkey;
  std::optional<bool> autostart;
  // The account as the file holds it (its refresh token still sealed) while
  // no keyring answers: the session counts as signed out, save() writes the
  // sealed text back unchanged, and unlock_account() tries again. Not a key
  // of the file.
  std::optional<AccountSettings> locked_account;

  bool operator==(const Settings&) const = default;

  // The files we write take a few kilobytes; a larger one is not read.
  static constexpr uint64_t kMaxFileBytes = 64 * 1024;

  // <settings folder>/settings.json; none when there is no settings folder.
  static std::optional<std::filesystem::path> path();

  // Reads the file. Never fails: a missing or invalid file gives the defaults
  // (an invalid one, which includes anything but a regular file of at most
  // kMaxFileBytes, is kept aside as "settings.json.bad", or as the first free
  // "settings.json.bad.1", ... when that name holds a folder; when it cannot
  // be kept aside it stays where it is and nothing is saved over it until the
  // next load). Saves at once when it created the installation id or found a
  // refresh token in plain text.
  static Settings load();

  // With a locked account: opens its token once the keyring gives its key
  // (true: signed in now by this call); when an unlocked keyring answers that
  // the key is missing, or the token does not open with it, signs out and
  // saves. The keyring is asked without the settings lock, so a slow Secret
  // Service holds up no key press or command; the lock is taken to read the
  // sealed text and to apply the answer, which is dropped when the sign-in
  // changed meanwhile.
  static bool unlock_account(Guarded<Settings>& settings);

  // Rewrites the file with the whole record. A failure leaves the settings in
  // memory only and is logged the first time; the next save tries again. The
  // refresh token is written sealed only: while the keyring cannot seal, the
  // sealed text the file holds for the same token is written back, and a
  // token that has none is kept in memory only. The caller holds the
  // settings lock.
  void save() const;

  // The strict reading of a file's text (before the token is unsealed).
  static Result<Settings> parse(std::string_view text);
  // The file's exact text, with `sealed_token` in place of the refresh token
  // (no account is written when it is none).
  std::string to_file_text(const std::optional<std::string>& sealed_token) const;

 private:
  // Applies what opening the locked account's token gave (see
  // unlock_account).
  bool take_opened(Result<std::string> token);
};

}  // namespace ravlen
