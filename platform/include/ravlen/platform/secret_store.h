#pragma once
// A small per-user secret store (the desktop keyring through the Secret
// Service). The program keeps one random key in it, which seals the account's
// refresh token in the settings file.
#include <optional>
#include <string>
#include <string_view>

#include "ravlen/error.h"
#include "ravlen/platform/service.h"

namespace ravlen::platform {

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // The secret stored under name; none when the keyring answered that nothing
  // is stored; an error when it cannot tell now: the keyring cannot be reached,
  // or it is locked (it may be unlocked later, nothing here asks the user).
  virtual Result<std::optional<std::string>> lookup(std::string_view name) = 0;
  // Stores (or replaces) the secret under name.
  virtual Status store(std::string_view name, std::string_view secret) = 0;
};

inline SecretStore& secret_store() { return service<SecretStore>(); }

}  // namespace ravlen::platform
