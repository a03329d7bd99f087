/*
 * Turns string table keys and cloud failures into text for the user, where only a refusal that
 * carries its own message bypasses the table.
 */
#include "dictation/notes.h"

#include "shell/shared.h"
#include "shell/ui_strings.h"

namespace ravlen::main {

std::string ui_text(Shared& shared, std::string_view key) { return strings::t(shared.ui_language(), key); }

std::string cloud_failure_note(Shared& shared, const cloud::CloudFailure& failure) {
  const UiLang lang = shared.ui_language();
  if (failure.kind == cloud::CloudFailure::Kind::Network || failure.code == "auth")
    return strings::t(lang, "cloud_failed");
  // A message that merely repeats the code counts as missing.
  if (failure.message.empty() || failure.message == failure.code)
    return strings::t(lang, failure.code == "in_use" ? "cloud_in_use" : "cloud_failed");
  return failure.message;
}

}  // namespace ravlen::main
