/*
 * Checks detached minisign signatures over data that is hashed piece by piece. The key text and
 * the signature text are split into lines, decoded from Base64 and cut into fixed-size fields. The
 * data itself goes through Prehash, whose digest verify needs together with both parsed records.
 * Errors come back as results; only a failed start of libsodium is fatal.
 */
#include "ravlen/minisign.h"

#include <cstring>
#include <mutex>
#include <vector>

#include "ravlen/fatal.h"

namespace ravlen::minisign {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

// libsodium must be initialised before its other functions are used; the once flag lets several
// threads arrive here together.
void init_sodium() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (sodium_init() < 0) fatal("libsodium could not start");
  });
}

// Lines split at "\n", each without a final "\r"; a final empty line (the
// text's closing line feed) is dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  size_t from = 0;
  // The start may equal the text's size: "a\n" gives "a" and then an empty line, which the last
  // loop drops along with other blank lines at the end.
  while (from <= text.size()) {
    size_t end = text.find('\n', from);
    std::string_view line = text.substr(from, end == std::string_view::npos ? std::string_view::npos : end - from);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (end == std::string_view::npos) break;
    from = end + 1;
  }
  while (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

// Copies exactly N bytes without looking at the view's length, so callers check the decoded size
// first.
template <size_t N>
void copy_to(std::array<uint8_t, N>& out, std::string_view bytes) {
  std::memcpy(out.data(), bytes.data(), N);
}

Error refused(std::string_view what) { return Error(fmt::format("update signature: {}", what)); }

}  // namespace

Result<std::string> decode_base64(std::string_view text, size_t max_bytes) {
  init_sodium();
  // Four characters carry up to three bytes, and padding can hide two of them: 64 bytes take 88
  // characters, 88 / 4 * 3 = 66, which just fits 64 + 2. The exact length is checked after
  // decoding.
  if (text.size() % 4 != 0 || text.size() / 4 * 3 > max_bytes + 2) return Error("invalid Base64");
  std::string out(text.size() / 4 * 3, '\0');
  size_t len = 0;
  const char* end = nullptr;
  // With an end pointer given, libsodium reports where it stopped, so the comparison with the
  // text's end refuses leftover characters.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size() || len > max_bytes)
    return Error("invalid Base64");
  out.resize(len);
  return out;
}

Result<PublicKey> parse_public_key(std::string_view text) {
  if (text.size() > kMaxKeyText) return refused("public key too long");
  std::vector<std::string_view> lines = lines_of(text);
  std::string_view key_line;
  if (lines.size() == 2 && lines[0].starts_with(kUntrusted))
    key_line = lines[1];
  else if (lines.size() == 1)
    key_line = lines[0];
  else
    return refused("public key is not in minisign form");
  // The 42 bytes are a 2-byte algorithm mark, an 8-byte key id and the 32-byte key.
  auto bytes = decode_base64(key_line, 42);
  if (!bytes || bytes->size() != 42 || bytes->compare(0, 2, "Ed") != 0)
    return refused("public key is not in minisign form");
  PublicKey key;
  copy_to(key.key_id, std::string_view(*bytes).substr(2, 8));
  copy_to(key.key, std::string_view(*bytes).substr(10, 32));
  return key;
}

Result<PublicKey> parse_public_key_base64(std::string_view base64) {
  auto text = decode_base64(base64, kMaxKeyText);
  if (!text) return refused("public key is not in minisign form");
  return parse_public_key(*text);
}

Result<Signature> parse_signature(std::string_view text) {
  if (text.size() > kMaxSignatureText) return refused("signature file too long");
  std::vector<std::string_view> lines = lines_of(text);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
    return refused("signature file is not in minisign form");
  // The 74 bytes are a 2-byte algorithm mark, an 8-byte key id and a 64-byte signature. The mark
  // is kept as read and judged in verify.
  auto sig_bytes = decode_base64(lines[1], 74);
  if (!sig_bytes || sig_bytes->size() != 74) return refused("signature line is not in minisign form");
  auto global = decode_base64(lines[3], 64);
  if (!global || global->size() != 64) return refused("global signature is not in minisign form");
  Signature sig;
  sig.algorithm = sig_bytes->substr(0, 2);
  copy_to(sig.key_id, std::string_view(*sig_bytes).substr(2, 8));
  copy_to(sig.signature, std::string_view(*sig_bytes).substr(10, 64));
  sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  copy_to(sig.global_signature, *global);
  return sig;
}

Prehash::Prehash() {
  init_sodium();
  crypto_generichash_init(&state_, nullptr, 0, crypto_generichash_BYTES_MAX);
}

void Prehash::update(std::span<const uint8_t> bytes) { crypto_generichash_update(&state_, bytes.data(), bytes.size()); }

Digest Prehash::finish() {
  Digest out{};
  crypto_generichash_final(&state_, out.data(), out.size());
  return out;
}

// The digest must come from a finished Prehash over the whole data, because the "ED" form signs
// the hash and not the data.
Status verify(const PublicKey& key, const Signature& sig, const Digest& file_digest) {
  init_sodium();
  if (sig.algorithm == "Ed") return refused("legacy (not prehashed) signature refused");
  if (sig.algorithm != "ED") return refused("unknown signature algorithm");
  if (sig.key_id != key.key_id) return refused("signature made with another key");
  if (crypto_sign_verify_detached(sig.signature.data(), file_digest.data(), file_digest.size(), key.key.data()) != 0)
    return refused("signature does not match the package");
  // The global signature covers the 64 signature bytes followed by the comment, which ties the
  // comment to this one signature; a changed comment fails here even when the package matches.
  std::string global(reinterpret_cast<const char*>(sig.signature.data()), sig.signature.size());
  global += sig.trusted_comment;
  if (crypto_sign_verify_detached(sig.global_signature.data(), reinterpret_cast<const unsigned char*>(global.data()),
                                  global.size(), key.key.data()) != 0)
    return refused("trusted comment does not match its signature");
  return {};
}

}  // namespace ravlen::minisign
