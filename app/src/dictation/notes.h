#pragma once
// The notes the dictation thread and the history job show the user.
#include <string>
#include <string_view>

#include "recognition/cloud.h"

namespace ravlen {
class Shared;
}

namespace ravlen::main {

// The string table's text of the key in the UI language.
std::string ui_text(Shared& shared, std::string_view key);

// In the UI language: "cloud_failed" for a network failure or a refused
// token; for another refusal without a message of its own "cloud_in_use"
// (code "in_use") or "cloud_failed"; otherwise the service's message as it
// came.
std::string cloud_failure_note(Shared& shared, const cloud::CloudFailure& failure);

}  // namespace ravlen::main
