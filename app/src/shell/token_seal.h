#pragma once
// Sealing of the account's refresh token for the settings file.
//
// A random 32-byte key is kept in the desktop keyring (platform::SecretStore);
// the token is sealed with it (libsodium secretbox) and written as
// "sealed:v1:" + base64(nonce || box). Without a keyring nothing can be sealed,
// and the token is kept in memory only.
#include <string>
#include <string_view>

#include "ravlen/error.h"

namespace ravlen::token_seal {

inline constexpr std::string_view kPrefix = "sealed:v1:";

// True when the text is a sealed token (otherwise it is a plain one).
bool is_sealed(std::string_view text);

// Seals the token, creating the keyring key on first use.
Result<std::string> seal(std::string_view token);

// The kind of the error of open() and seal() when the keyring could not give
// the key: none answered (none runs yet, or the session bus cannot be
// reached), or it is locked. The sealed token may well open later, and seal()
// makes no new key in place of one it cannot read. Any other failure of
// open() is final: the key is missing or damaged, or the token was sealed with
// another key (a file carried to another account).
inline constexpr std::string_view kUnreachable = "keyring-unreachable";

// Opens a sealed token.
Result<std::string> open(std::string_view sealed);

}  // namespace ravlen::token_seal
