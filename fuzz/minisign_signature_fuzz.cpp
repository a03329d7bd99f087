// The minisign signature file and public key readers on arbitrary bytes; a
// parsed signature is also checked against a fixed key, which must refuse it
// without crashing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ravlen/minisign.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ravlen::minisign;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)parse_public_key(text);
  auto sig = parse_signature(text);
  if (sig.ok()) {
    if (sig->algorithm.size() != 2) std::abort();
    PublicKey key;
    key.key_id = sig->key_id;
    Digest digest{};
    if (verify(key, *sig, digest).ok()) std::abort();
  }
  return 0;
}
