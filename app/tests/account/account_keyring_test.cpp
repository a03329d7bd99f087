// The session in the settings file with a real keyring (gnome-keyring on a
// private bus): the refresh token is written sealed and never in clear, the
// file read again gives the session back, and sign-out leaves no account.
#include <gtest/gtest.h>

#include "account/account_fixture.h"
#include "daemons.h"
#include "os.h"

namespace ravlen {
namespace {

TEST(AccountKeyringTest, SessionIsSealedInTheSettingsFile) {
  auto keyring = testing::KeyringSession::start();
  ASSERT_TRUE(keyring.ok()) << keyring.error().text();
  testing::AccountFixture f;
  platform::os::SecretServiceStore store;
  platform::ScopedService<platform::SecretStore> real_keyring(store);

  account::Session session = f.sign_in("a@b.cd");
  auto check_file = [&](const std::string& refresh_token) {
    const std::string text = f.settings_file();
    EXPECT_EQ(text.find(refresh_token), std::string::npos);
    EXPECT_EQ(text.find(session.access_token), std::string::npos);
    std::string stored = f.settings_json()["account"]["refresh_token"].get<std::string>();
    EXPECT_EQ(stored.rfind("sealed:v1:", 0), 0u) << stored;
    Settings again = Settings::load();
    ASSERT_TRUE(again.account.has_value());
    EXPECT_EQ(again.account->refresh_token, refresh_token);
    EXPECT_EQ(again.account->email, "a@b.cd");
    EXPECT_EQ(again.me, (Me{"a@b.cd"}));
  };
  check_file(session.refresh_token);

  // A refresh writes the rotated token, sealed again.
  f.shared->token_cache.forget();
  ASSERT_TRUE(f.shared->token_cache.access_token(f.shared->settings).ok());
  const std::string rotated = f.settings().account->refresh_token;
  ASSERT_NE(rotated, session.refresh_token);
  check_file(rotated);

  f.shared->token_cache.sign_out(f.shared->settings);
  EXPECT_TRUE(f.settings_json()["account"].is_null());
  EXPECT_TRUE(f.settings_json()["me"].is_null());
  EXPECT_EQ(f.settings_file().find("sealed:v1:"), std::string::npos);
  EXPECT_EQ(Settings::load().account, std::nullopt);
}

}  // namespace
}  // namespace ravlen
