// The update manifest reader on arbitrary bytes: it either refuses them or
// returns an offer whose version is canonical and whose fields are bounded.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ravlen/minisign.h"
#include "update/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  auto offer = ravlen::update::read_manifest(body);
  if (offer.ok()) {
    if (!ravlen::update::is_canonical_version(offer->version)) std::abort();
    if (offer->url.empty() || offer->url.size() > ravlen::update::kMaxUrl) std::abort();
    if (offer->signature.size() > ravlen::minisign::kMaxSignatureText) std::abort();
  }
  return 0;
}
