/*
 * Seals and opens a token with a secret key kept in the keyring. seal() obtains the key, creating
 * it if there is none, and encrypts under a random nonce; open() checks the text's form first,
 * then asks for the existing key and decrypts. Both go through key(), which keeps a keyring that
 * fails to answer apart from one that holds no key.
 */
#include "shell/token_seal.h"

#include <sodium.h>

#include <cstring>
#include <vector>

#include "ravlen/platform/secret_store.h"

namespace ravlen::token_seal {
namespace {

constexpr const char* kKeyName = "settings-token-key";

std::string to_base64(const unsigned char* data, size_t n) {
  // The length libsodium gives includes the closing NUL: 3 bytes need 5, for 4 characters and the
  // NUL. The resize below cuts the string back to its text.
  std::string out(sodium_base64_encoded_len(n, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), data, n, sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return out;
}

Result<std::vector<unsigned char>> from_base64(std::string_view text) {
  // The text's own length is always room enough, since 4 characters decode to at most 3 bytes;
  // `len` then gives the real size.
  std::vector<unsigned char> out(text.size());
  size_t len = 0;
  // With no ignore list and no end pointer, a stray character, even a space or newline, makes the
  // whole decoding fail.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    return Error("bad base64");
  out.resize(len);
  return out;
}

// The keyring key; created when `create` and none exists yet.
Result<std::vector<unsigned char>> key(bool create) {
  // Calling this repeatedly is fine: it gives 1 when already initialised, and only a negative
  // result is a failure.
  if (sodium_init() < 0) return Error("libsodium unavailable");
  auto& store = platform::secret_store();
  auto found = store.lookup(kKeyName);
  if (!found) return Error("the keyring cannot give the key now", found.error(), std::string(kUnreachable));
  if (*found) {
    auto k = from_base64(**found);
    // A damaged key is an error even when `create` is set; it is not replaced by a new one.
    if (!k || k->size() != crypto_secretbox_KEYBYTES) return Error("the keyring key is damaged");
    return *k;
  }
  if (!create) return Error("no key in the keyring");
  std::vector<unsigned char> k(crypto_secretbox_KEYBYTES);
  randombytes_buf(k.data(), k.size());
  // The key is returned only once it is stored; otherwise a token could be sealed with a key that
  // is lost afterwards.
  Status st = store.store(kKeyName, to_base64(k.data(), k.size()));
  if (!st) return st.error();
  return k;
}

}  // namespace

bool is_sealed(std::string_view text) { return text.substr(0, kPrefix.size()) == kPrefix; }

Result<std::string> seal(std::string_view token) {
  auto k = key(true);
  if (!k) return k.error();
  // The layout is nonce (24 bytes), then MAC (16), then ciphertext as long as the token: a
  // 100-byte token gives 140 bytes before base64.
  std::vector<unsigned char> buf(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + token.size());
  // Each sealing needs a new nonce, as secretbox must not reuse one under the same key. Sealing
  // the same token twice therefore gives different texts.
  randombytes_buf(buf.data(), crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(buf.data() + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char*>(token.data()),
                        token.size(), buf.data(), k->data());
  return std::string(kPrefix) + to_base64(buf.data(), buf.size());
}

Result<std::string> open(std::string_view sealed) {
  if (!is_sealed(sealed)) return Error("not a sealed token");
  auto bytes = from_base64(sealed.substr(kPrefix.size()));
  if (!bytes) return bytes.error();
  // This must come before the subtraction below, which is unsigned and would wrap around. Exactly
  // 40 bytes pass and stand for an empty token.
  if (bytes->size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) return Error("sealed token too short");
  auto k = key(false);
  if (!k) return k.error();
  size_t n = bytes->size() - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES;
  std::string out(n, '\0');
  // The MAC is checked as part of opening, so a wrong key or a single changed byte ends in the
  // error and no partial text is returned.
  if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(out.data()),
                                 bytes->data() + crypto_secretbox_NONCEBYTES,
                                 bytes->size() - crypto_secretbox_NONCEBYTES, bytes->data(), k->data()) != 0)
    return Error("the sealed token does not open with this keyring's key");
  return out;
}

}  // namespace ravlen::token_seal
