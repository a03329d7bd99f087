// A keyring that comes up locked (as after a login that did not unlock it, or
// when its unlock prompt was dismissed): gnome-keyring on a private session
// bus, started without unlocking its login keyring, which holds the key. A
// test program of its own: the process's bus connection is made once and kept.
#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "account/account_fixture.h"
#include "account/account_poll.h"
#include "daemons.h"
#include "os.h"
#include "shell/status_snapshot.h"

namespace ravlen {
namespace {

using namespace std::chrono_literals;

// The real keyring, with its lookups counted.
class CountedKeyring final : public platform::SecretStore {
 public:
  Result<std::optional<std::string>> lookup(std::string_view name) override {
    auto found = real_.lookup(name);
    ++lookups;
    return found;
  }
  Status store(std::string_view name, std::string_view secret) override { return real_.store(name, secret); }

  std::atomic<int> lookups{0};

 private:
  platform::os::SecretServiceStore real_;
};

constexpr const char* kLoginKeyring = "/org/freedesktop/secrets/collection/login";

// Calls the keyring daemon on this process's connection, through a Secret
// Service session (which encodes the secret of a call that sends one).
Status keyring_call(const char* interface, const char* method, const std::function<GVariant*(SecretService*)>& args) {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  GVariant* reply = nullptr;
  if (service) {
    reply = g_dbus_connection_call_sync(g_dbus_proxy_get_connection(G_DBUS_PROXY(service)), "org.freedesktop.secrets",
                                        "/org/freedesktop/secrets", interface, method, args(service), nullptr,
                                        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    g_object_unref(service);
  }
  if (!reply) {
    Error e(error->message);
    g_error_free(error);
    return e;
  }
  g_variant_unref(reply);
  return {};
}

// Unlocks the login keyring with its password, as the desktop's unlock prompt
// does: gnome-keyring's own call for it.
Status unlock_login_keyring() {
  return keyring_call("org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface", "UnlockWithMasterPassword",
                      [](SecretService* service) {
                        SecretValue* password =
                            secret_value_new(testing::KeyringSession::kPassword, -1, "text/plain");
                        GVariant* secret = secret_service_encode_dbus_secret(service, password);
                        secret_value_unref(password);
                        return g_variant_new("(o@(oayays))", kLoginKeyring, secret);
                      });
}

// Locks it again, as the desktop's lock does: the Secret Service's own call.
Status lock_login_keyring() {
  return keyring_call("org.freedesktop.Secret.Service", "Lock", [](SecretService*) {
    const char* collection[] = {kLoginKeyring, nullptr};
    return g_variant_new("(@ao)", g_variant_new_objv(collection, -1));
  });
}

// Started on a bus without a Secret Service, then gnome-keyring comes up
// locked with the key: the sealed sign-in stays in the file through saves and
// the 10 s retries, signed out meanwhile; unlocked, the retry signs in again.
// A keyring that is unlocked and answers that the key is missing signs out.
TEST(AccountKeyringLockedTest, ASignInWaitsForALockedKeyringUntilItIsUnlocked) {
  auto keyring = testing::KeyringSession::start(false);
  ASSERT_TRUE(keyring.ok()) << keyring.error().text();
  testing::AccountFixture f;
  const account::Session session = f.service.open_session("a@b.cd");
  const std::string sealed = f.saved_by_an_earlier_run(session);
  const std::string key = f.platform.secrets.secrets.at("settings-token-key");

  CountedKeyring store;
  platform::ScopedService<platform::SecretStore> real_keyring(store);
  *f.shared->settings.lock() = Settings::load();
  EXPECT_FALSE(f.signed_in());

  // gnome-keyring comes up, its login keyring locked, holding the key.
  Status locked = (*keyring)->start_locked_keyring(
      {{{{"name", "settings-token-key"}, {"xdg:schema", "org.amberpelican.Secret"}}, key}});
  ASSERT_TRUE(locked.ok()) << locked.error().text();
  std::thread retry([s = f.shared] { main::keyring_wait_thread_main(s); });
  // One more pass of the retry, waited for until it sleeps again.
  auto retried = [&](int lookups) {
    if (!f.clock.wait_for_sleepers(1)) return false;
    f.clock.advance(main::kKeyringRetry);
    return testing::eventually([&] { return store.lookups >= lookups && f.clock.sleepers() == 1; }, 120s);
  };
  EXPECT_TRUE(retried(store.lookups + 1));
  f.expect_sign_in_waits(sealed);
  const std::string file = f.settings_file();
  EXPECT_TRUE(retried(store.lookups + 1));
  EXPECT_FALSE(f.signed_in());
  EXPECT_EQ(f.settings_file(), file);
  // A locked keyring cannot tell that a name holds nothing either.
  EXPECT_FALSE(store.lookup("nothing-under-this-name").ok());

  // Unlocked: the next retry signs in again, and the account poll goes on.
  Status unlocked = unlock_login_keyring();
  ASSERT_TRUE(unlocked.ok()) << unlocked.error().text();
  EXPECT_TRUE(retried(store.lookups + 1));
  EXPECT_TRUE(f.signed_in());
  EXPECT_TRUE(testing::ShellFixture::logged("ravlen: settings: the keyring answered, the saved sign-in is back"));
  EXPECT_EQ(json::parse_strict(f.shared->status_snapshot().serialize()).value()["account"]["email"], "a@b.cd");
  EXPECT_EQ(f.profile_reads(), 1u);
  EXPECT_NE(f.settings_json()["account"]["refresh_token"], sealed);  // the rotated token, sealed
  EXPECT_EQ(Settings::load().account, f.settings().account);
  EXPECT_EQ(*store.lookup("settings-token-key"), std::optional<std::string>(key));
  EXPECT_EQ(*store.lookup("nothing-under-this-name"), std::nullopt);

  // Locked again during the session: a save of a setting keeps the sealed
  // sign-in in the file.
  const std::string resealed = f.settings_json()["account"]["refresh_token"].get<std::string>();
  Status relocked = lock_login_keyring();
  ASSERT_TRUE(relocked.ok()) << relocked.error().text();
  ASSERT_FALSE(store.lookup("settings-token-key").ok());
  {
    auto s = f.shared->settings.lock();
    s->hotkey = "Ctrl+Alt+F9";
    s->save();
  }
  EXPECT_EQ(f.settings_json()["account"]["refresh_token"], resealed);
  EXPECT_EQ(f.settings_json()["hotkey"], "Ctrl+Alt+F9");
  EXPECT_TRUE(f.signed_in());
  unlocked = unlock_login_keyring();
  ASSERT_TRUE(unlocked.ok()) << unlocked.error().text();

  // The unlocked keyring answers that the key is gone: signed out.
  f.shared->token_cache.sign_out(f.shared->settings);
  f.clock.advance(main::kAccountPollInterval);
  retry.join();
  f.saved_by_an_earlier_run(session);
  auto cleared = testing::run_command({"secret-tool", "clear", "name", "settings-token-key"});
  ASSERT_TRUE(cleared.ok() && *cleared == 0);
  Settings gone = Settings::load();
  EXPECT_FALSE(gone.account.has_value());
  EXPECT_FALSE(gone.locked_account.has_value());
  EXPECT_TRUE(testing::ShellFixture::logged("the saved sign-in could not be unlocked, signing out"));
  EXPECT_TRUE(f.settings_json()["account"].is_null());
}

}  // namespace
}  // namespace ravlen
