// The client's side of the Google sign-in: PKCE values and the start URL.
#include <sodium.h>

#include <array>
#include <vector>

#include "ravlen/account.h"
#include "ravlen/fatal.h"
#include "ravlen/platform/sysinfo.h"

namespace ravlen::account {

namespace {

// Turns n bytes into URL-safe Base64 without padding: 32 bytes give 43 characters, 16 give 22. The
// length libsodium reports includes a NUL, which has to be cut or it would become part of the text
// that pkce_challenge hashes.
std::string b64url(const unsigned char* data, size_t n) {
  std::string out(sodium_base64_encoded_len(n, sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
  sodium_bin2base64(out.data(), out.size(), data, n, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

}  // namespace

std::string random_b64url(size_t n) {
  std::vector<uint8_t> bytes(n);
  if (!platform::sysinfo().random_bytes(bytes)) fatal("OS random numbers");
  return b64url(bytes.data(), bytes.size());
}

std::string pkce_challenge(std::string_view verifier) {
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  // The hash runs over the verifier's 43 characters, not the 32 random bytes behind them, since
  // the server can only hash the text it is later sent.
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size());
  return b64url(digest.data(), digest.size());
}

Pkce new_pkce() {
  Pkce p;
  p.verifier = random_b64url(32);
  p.challenge = pkce_challenge(p.verifier);
  // Drawn separately from the verifier, so the state can travel in the URL without revealing
  // anything about it.
  p.state = random_b64url(16);
  return p;
}

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // The unsigned type matters: with a signed char, bytes from 0x80 up would give a negative index
  // into kHex.
  for (unsigned char c : text) {
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~';
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // High half first: a space (0x20) becomes %20, and the two UTF-8 bytes C3 A9 become %C3%A9.
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Only the challenge and the state go into the URL; the verifier must stay out of it, or the
// challenge would prove nothing.
std::string AccountClient::google_start_url(const Pkce& pkce, uint16_t port, std::string_view platform,
                                            std::string_view device_name, std::string_view lang,
                                            std::optional<std::string_view> referral) const {
  std::vector<std::pair<std::string_view, std::string>> pairs = {
      {"device", "1"},
      {"port", std::to_string(port)},
      {"app_state", pkce.state},
      {"code_challenge", pkce.challenge},
      {"platform", std::string(platform)},
      {"device_name", std::string(device_name)},
      {"lang", std::string(lang)},
  };
  // A referral that normalize_referral turns down is left out, and the URL is still built.
  std::optional<std::string> ref = referral ? normalize_referral(*referral) : std::nullopt;
  if (ref) pairs.emplace_back("ref", *ref);
  std::string url = base_ + "/auth/google/start?";
  for (size_t i = 0; i < pairs.size(); ++i) {
    if (i) url += '&';
    url += pairs[i].first;
    url += '=';
    url += percent_encode(pairs[i].second);
  }
  return url;
}

}  // namespace ravlen::account
