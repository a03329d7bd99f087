#include "ravlen/platform/secret_store.h"

#include <libsecret/secret.h>

#include "os.h"

namespace ravlen::platform::os {
namespace {

const SecretSchema* schema() {
  static const SecretSchema s = {
      "org.amberpelican.Secret",
      SECRET_SCHEMA_NONE,
      {{"name", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

Error gerror(const char* what, GError* e) {
  Error err(what, Error(e && e->message ? e->message : "unknown error"));
  if (e) g_error_free(e);
  return err;
}

}  // namespace

Result<std::optional<std::string>> SecretServiceStore::lookup(std::string_view name) {
  GError* error = nullptr;
  std::string n(name);
  gchar* value = secret_password_lookup_sync(schema(), nullptr, &error, "name", n.c_str(), nullptr);
  if (error) return gerror("keyring lookup", error);
  if (!value) return std::optional<std::string>{};
  std::string out(value);
  secret_password_free(value);
  return std::optional<std::string>(std::move(out));
}

Status SecretServiceStore::store(std::string_view name, std::string_view secret) {
  GError* error = nullptr;
  std::string n(name), s(secret);
  std::string label = "Amber Pelican " + n;
  gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), s.c_str(), nullptr,
                                           &error, "name", n.c_str(), nullptr);
  if (error) return gerror("keyring store", error);
  if (!ok) return Error("keyring store", Error("refused"));
  return {};
}

}  // namespace ravlen::platform::os
