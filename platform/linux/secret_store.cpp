#include "ravlen/platform/secret_store.h"

#include <libsecret/secret.h>

#include "os.h"

namespace ravlen::platform::os {
namespace {

SecretSchema make_schema(SecretSchemaFlags flags) {
  return {"org.amberpelican.Secret",
          flags,
          {{"name", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
          0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
}

const SecretSchema* schema() {
  static const SecretSchema s = make_schema(SECRET_SCHEMA_NONE);
  return &s;
}

// The same attribute without the schema's name: a locked item's schema name
// cannot be read, but gnome-keyring still matches its other attributes.
const SecretSchema* name_only() {
  static const SecretSchema s = make_schema(SECRET_SCHEMA_DONT_MATCH_NAME);
  return &s;
}

Error gerror(const char* what, GError* e) {
  Error err(what, Error(e && e->message ? e->message : "unknown error"));
  if (e) g_error_free(e);
  return err;
}

// Whether the keyring keeps a secret under the name locked, or keeps locked
// the default collection (where store() puts secrets), whose items a Secret
// Service may hide while it is locked. Nothing here unlocks or prompts.
Result<bool> locked(const std::string& name) {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  if (!service) return gerror("keyring", error);
  GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attributes, const_cast<char*>("name"), const_cast<char*>(name.c_str()));
  GList* items = secret_service_search_sync(service, name_only(), attributes, SECRET_SEARCH_ALL, nullptr, &error);
  g_hash_table_unref(attributes);
  bool found_locked = false;
  for (GList* l = items; l; l = l->next) found_locked |= secret_item_get_locked(SECRET_ITEM(l->data)) != FALSE;
  g_list_free_full(items, g_object_unref);
  if (error) {
    g_object_unref(service);
    return gerror("keyring search", error);
  }
  if (!found_locked) {
    SecretCollection* collection =
        secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    if (collection) {
      found_locked = secret_collection_get_locked(collection) != FALSE;
      g_object_unref(collection);
    }
    if (error) {
      g_object_unref(service);
      return gerror("keyring collection", error);
    }
  }
  g_object_unref(service);
  return found_locked;
}

}  // namespace

Result<std::optional<std::string>> SecretServiceStore::lookup(std::string_view name) {
  GError* error = nullptr;
  std::string n(name);
  gchar* value = secret_password_lookup_sync(schema(), nullptr, &error, "name", n.c_str(), nullptr);
  if (error) return gerror("keyring lookup", error);
  if (value) {
    std::string out(value);
    secret_password_free(value);
    return std::optional<std::string>(std::move(out));
  }
  // A locked keyring answers a lookup as if nothing were stored.
  auto is_locked = locked(n);
  if (!is_locked) return is_locked.error();
  if (*is_locked) return Error("keyring lookup", Error("the keyring is locked"));
  return std::optional<std::string>{};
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
