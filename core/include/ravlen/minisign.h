#pragma once
// minisign public keys and signature files, checked with libsodium.
//
// A public key file is a comment line and a Base64 line of "Ed", the 8-byte
// key id and the 32-byte Ed25519 key. A signature file has four lines: an
// untrusted comment, Base64 of the algorithm ("ED": the signature covers the
// BLAKE2b-512 digest of the file; "Ed": the file itself), the key id and the
// 64-byte signature, then "trusted comment: <text>" and Base64 of the global
// signature over the signature bytes followed by the trusted comment's text.
//
// Only prehashed signatures are accepted; every refusal's text names the signature.
#include <sodium.h>

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "ravlen/error.h"

namespace ravlen::minisign {

// The longest signature file and public key text read.
inline constexpr size_t kMaxSignatureText = 16 * 1024;
inline constexpr size_t kMaxKeyText = 4 * 1024;

using KeyId = std::array<uint8_t, 8>;
using Digest = std::array<uint8_t, 64>;

struct PublicKey {
  KeyId key_id{};
  std::array<uint8_t, 32> key{};
};

struct Signature {
  std::string algorithm;  // "ED" or "Ed" as found
  KeyId key_id{};
  std::array<uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<uint8_t, 64> global_signature{};
};

// The public key file's text (comment line and key line).
Result<PublicKey> parse_public_key(std::string_view text);
// The same text given as Base64 of the whole file, as build settings hold it.
Result<PublicKey> parse_public_key_base64(std::string_view base64);

// The signature file's text.
Result<Signature> parse_signature(std::string_view text);

// Strict standard Base64 (padding required, no white space); none when invalid
// or when the decoded bytes would exceed `max_bytes`.
Result<std::string> decode_base64(std::string_view text, size_t max_bytes);

// BLAKE2b-512 over a stream of bytes, as the prehashed form signs it.
class Prehash {
 public:
  Prehash();
  void update(std::span<const uint8_t> bytes);
  void update(std::string_view bytes) {
    update(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  }
  Digest finish();

 private:
  crypto_generichash_state state_;
};

// Checks a prehashed signature of a file with the given digest: the
// algorithm, the key id, the signature over the digest and the global
// signature over the trusted comment.
Status verify(const PublicKey& key, const Signature& sig, const Digest& file_digest);

}  // namespace ravlen::minisign
