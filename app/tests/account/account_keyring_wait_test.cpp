// A keyring that is not up yet at start (as at login before the keyring
// daemon runs): a private session bus on which nothing serves the Secret
// Service, then gnome-keyring started on it. A test program of its own: the
// process's bus connection is made once and kept.
#include <gtest/gtest.h>

#include "account/account_fixture.h"
#include "daemons.h"
#include "os.h"
#include "shell/status_snapshot.h"

namespace ravlen {
namespace {

// At login the keyring may not be up yet: the sealed sign-in is kept in the
// file through every save, the session counts as signed out meanwhile, and
// once the keyring answers the account is back.
TEST(AccountKeyringWaitTest, ASignInWaitsForAKeyringThatIsNotUpYet) {
  auto keyring = testing::KeyringSession::start(false);
  ASSERT_TRUE(keyring.ok()) << keyring.error().text();
  testing::AccountFixture f;
  const account::Session session = f.service.open_session("a@b.cd");
  const std::string sealed = f.saved_by_an_earlier_run(session);
  const std::string key = f.platform.secrets.secrets.at("settings-token-key");

  platform::os::SecretServiceStore store;
  platform::ScopedService<platform::SecretStore> real_keyring(store);
  *f.shared->settings.lock() = Settings::load();
  EXPECT_TRUE(testing::ShellFixture::logged("ravlen: settings: the saved sign-in waits for the keyring"));
  f.expect_sign_in_waits(sealed);

  // The keyring comes up (with the key it kept).
  ASSERT_TRUE((*keyring)->start_keyring().ok());
  Status stored = store.store("settings-token-key", key);
  ASSERT_TRUE(stored.ok()) << stored.error().text();
  Settings again = Settings::load();
  ASSERT_TRUE(again.account.has_value());
  EXPECT_EQ(again.account->refresh_token, session.refresh_token);
  // The running program signs in again when the account is next needed.
  auto token = f.shared->token_cache.access_token(f.shared->settings);
  ASSERT_TRUE(token.ok()) << token.error().code;
  EXPECT_TRUE(f.signed_in());
  EXPECT_EQ(json::parse_strict(f.shared->status_snapshot().serialize()).value()["account"]["email"], "a@b.cd");
  EXPECT_NE(f.settings_json()["account"]["refresh_token"], sealed);  // the rotated token, sealed
  EXPECT_EQ(Settings::load().account, f.settings().account);
}

}  // namespace
}  // namespace ravlen
