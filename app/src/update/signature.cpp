/*
 * Decides whether a package is the one an offer describes. The signature is verified over the
 * digest first, and only then is its comment split into fields and compared with the offer and the
 * target. The first mismatch ends the check.
 */
#include "update/signature.h"

#include <array>
#include <optional>

namespace ravlen::update {
namespace {

// The word "signature" in the text matters: the installation attempt looks for it and then skips
// the mirror.
Error refused(std::string what) { return Error("update signature: " + what); }

}  // namespace

Result<SignedFields> read_signed_fields(std::string_view comment) {
  std::array<std::optional<std::string>, 3> found;
  constexpr std::array<std::string_view, 3> kKeys = {"version:", "target:", "file:"};
  size_t from = 0;
  while (from < comment.size()) {
    size_t end = comment.find_first_of(" \t", from);
    if (end == std::string_view::npos) end = comment.size();
    std::string_view token = comment.substr(from, end - from);
    // Other tokens are ignored, as are the empty ones that blanks in a row produce. "file:" alone
    // is stored as an empty value, so a second "file:x" counts as a repeat, and without one the
    // check below refuses it.
    for (size_t i = 0; i < kKeys.size(); ++i) {
      if (!token.starts_with(kKeys[i])) continue;
      if (found[i]) return refused(fmt::format("trusted comment repeats `{}`", kKeys[i]));
      found[i] = std::string(token.substr(kKeys[i].size()));
    }
    from = end + 1;
  }
  for (size_t i = 0; i < kKeys.size(); ++i)
    if (!found[i] || found[i]->empty()) return refused(fmt::format("trusted comment lacks `{}`", kKeys[i]));
  return SignedFields{std::move(*found[0]), std::move(*found[1]), std::move(*found[2])};
}

std::string url_file_name(std::string_view url) {
  url = url.substr(0, url.find_first_of("?#"));
  size_t scheme = url.find("://");
  if (scheme != std::string_view::npos) url.remove_prefix(scheme + 3);
  size_t slash = url.find('/');
  // Without this test an address with no path would give its host as the file name.
  if (slash == std::string_view::npos) return {};
  url.remove_prefix(slash);
  return std::string(url.substr(url.rfind('/') + 1));
}

Status check_signature(const minisign::PublicKey& key, const UpdateOffer& offer, const minisign::Digest& digest,
                       std::string_view target) {
  auto sig = minisign::parse_signature(offer.signature);
  if (!sig) return sig.error();
  if (auto ok = minisign::verify(key, *sig, digest); !ok) return ok.error();
  auto fields = read_signed_fields(sig->trusted_comment);
  if (!fields) return fields.error();
  if (fields->version != offer.version)
    return refused(fmt::format("signed for version {}, offered {}", fields->version, offer.version));
  if (fields->target != target) return refused(fmt::format("signed for {}, not {}", fields->target, target));
  std::string file = url_file_name(offer.url);
  // A signed file name is never empty, so an address ending in "/" is refused here.
  if (fields->file != file) return refused(fmt::format("signed for file {}, offered {}", fields->file, file));
  return {};
}

}  // namespace ravlen::update
