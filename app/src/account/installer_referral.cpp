/*
 * Looks up the executable's folder, reads the small install-source file there and passes its text,
 * trimmed and with invalid UTF-8 replaced, to the referral parser. A step that fails ends the
 * lookup with none.
 */
#include "account/installer_referral.h"

#include "ravlen/account.h"
#include "ravlen/files.h"
#include "ravlen/platform/folders.h"
#include "ravlen/utf8.h"

namespace ravlen::cloud {

std::optional<std::string> installer_referral_in(const std::filesystem::path& folder) {
  Result<std::string> bytes = files::read_file(folder / kInstallSourceFile, kInstallSourceMax);
  if (!bytes) return std::nullopt;
  return account::referral_from_installer_name(utf8::trim(utf8::lossy(*bytes)));
}

std::optional<std::string> installer_referral() {
  std::optional<std::filesystem::path> exe = platform::folders().exe_dir();
  if (!exe) return std::nullopt;
  return installer_referral_in(*exe);
}

}  // namespace ravlen::cloud
