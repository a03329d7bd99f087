#pragma once
// The update manifest an endpoint serves: one JSON object with exactly the
// keys "version" (a semantic version), "url" (the package's address) and
// "signature" (Base64 of the package's minisign signature file).
#include <cstddef>
#include <string_view>

#include "ravlen/error.h"
#include "shell/update_info.h"

namespace ravlen::update {

inline constexpr size_t kMaxManifest = 64 * 1024;
inline constexpr size_t kMaxUrl = 2048;

// The offer of a manifest body; the signature comes back as the signature
// file's text. Errors start with "update manifest".
Result<UpdateOffer> read_manifest(std::string_view body);

// True for a version text in its one canonical semantic-version spelling
// ("0.1.21", "1.0.0-rc.1"); such a text is safe as a folder name.
bool is_canonical_version(std::string_view text);

}  // namespace ravlen::update
