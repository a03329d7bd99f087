/*
 * Turns the raw body an endpoint served into an offer, stopping at the first rule the body breaks.
 */
#include "update/manifest.h"

#include "ravlen/json.h"
#include "ravlen/minisign.h"
#include "shell/app_config.h"

namespace ravlen::update {
namespace {

Error bad(std::string_view what) { return Error(fmt::format("update manifest: {}", what)); }

bool has_control_or_space(std::string_view s) {
  // The bytes are taken as unsigned: as signed chars, those from 0x80 up would be negative and
  // count as control characters.
  for (unsigned char c : s)
    if (c <= 0x20 || c == 0x7f) return true;
  return false;
}

}  // namespace

bool is_canonical_version(std::string_view text) {
  // Parsing and printing must give back the same text, so a spelling the parser accepts but prints
  // otherwise is refused.
  auto v = SemVer::parse(text);
  return v && v->to_string() == text;
}

Result<UpdateOffer> read_manifest(std::string_view body) {
  if (body.size() > kMaxManifest) return bad("larger than 64 KiB");
  auto doc = json::parse_strict(body);
  if (!doc) return Error("update manifest", doc.error());
  if (!doc->is_object()) return bad("not an object");
  for (const auto& [key, value] : doc->items())
    if (key != "version" && key != "url" && key != "signature") return bad(fmt::format("unknown key `{}`", key));
  UpdateOffer offer;
  // `out` points into `offer`, so each value lands in its field as it is read; an early return
  // drops the half-filled offer.
  for (auto [key, out] :
       {std::pair{"version", &offer.version}, std::pair{"url", &offer.url}, std::pair{"signature", &offer.signature}}) {
    auto it = doc->find(key);
    if (it == doc->end()) return bad(fmt::format("missing `{}`", key));
    auto text = json::get_string(*it);
    if (!text) return Error(fmt::format("update manifest: `{}`", key), text.error());
    *out = std::move(*text);
  }
  if (!is_canonical_version(offer.version)) return bad("invalid version");
  if (offer.url.empty() || offer.url.size() > kMaxUrl || has_control_or_space(offer.url)) return bad("invalid url");
  auto sig = minisign::decode_base64(offer.signature, minisign::kMaxSignatureText);
  if (!sig) return bad("signature is not Base64");
  // From here on the field holds the decoded text, which is the form check_signature parses.
  offer.signature = std::move(*sig);
  return offer;
}

}  // namespace ravlen::update
