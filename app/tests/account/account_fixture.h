#pragma once
// The account tests' common ground: the fake platform and shell, the fake
// account service (the program's clients pointed at it), a fake clock, and
// the shared state with helpers to sign in and read the settings file.
#include <gtest/gtest.h>

#include <string>

#include "account/cloud.h"
#include "fake_account_service.h"
#include "ravlen/clock.h"
#include "ravlen/files.h"
#include "shell/shared.h"
#include "shell/status_snapshot.h"
#include "shell/shell_fixture.h"

namespace ravlen::testing {

struct AccountFixture : ShellFixture {
  AccountFixture() { platform.sysinfo.languages = {"en-US"}; }
  // A command's task lets go of the shared state just after it answered; the
  // state must not end on its thread while the test's services go.
  ~AccountFixture() { settled(shared); }
  static void settled(const std::shared_ptr<Shared>& state) {
    eventually([&] { return state.use_count() == 1; });
  }

  // A session from the service, stored as a sign-in would store it.
  account::Session sign_in(const std::string& email = "a.user@example.test") {
    account::Session s = service.open_session(email);
    shared->token_cache.store_session(shared->settings, email, s);
    return s;
  }
  // settings.json as an earlier run left it: signed in as "a@b.cd" with
  // `session`, its refresh token sealed with the key the keyring in use holds
  // (the fake one unless a test put another in its place). Gives the sealed
  // text.
  std::string saved_by_an_earlier_run(const account::Session& session) {
    Settings earlier;
    earlier.install_id = "0f8fad5b-d9cb-469f-a165-70867728950e";
    earlier.account = AccountSettings{"a@b.cd", session.refresh_token, std::nullopt};
    earlier.me = Me{"a@b.cd"};
    earlier.autostart = true;
    earlier.save();
    const std::string sealed = settings_json()["account"]["refresh_token"].get<std::string>();
    EXPECT_TRUE(sealed.starts_with("sealed:v1:")) << sealed;
    return sealed;
  }
  // A saved sign-in that waits for the keyring: signed out for now, and a
  // save and a call that needs the account keep its sealed text in the file.
  void expect_sign_in_waits(const std::string& sealed) {
    EXPECT_FALSE(signed_in());
    EXPECT_FALSE(logged("signing out"));
    EXPECT_TRUE(json::parse_strict(shared->status_snapshot().serialize()).value()["account"].is_null());
    {
      auto s = shared->settings.lock();
      s->autostart = false;
      s->save();
    }
    auto token = shared->token_cache.access_token(shared->settings);
    ASSERT_FALSE(token.ok());
    EXPECT_EQ(token.error().status, 401);
    EXPECT_EQ(settings_json()["account"]["refresh_token"], sealed);
    EXPECT_EQ(settings_json()["account"]["email"], "a@b.cd");
    EXPECT_EQ(settings_json()["autostart"], false);
    EXPECT_EQ(refreshes(), 0u);
  }
  bool signed_in() { return shared->settings.lock()->account.has_value(); }
  Settings settings() { return *shared->settings.lock(); }
  std::string settings_file() {
    return files::read_file(*platform.folders.config / "settings.json", 1 << 20).value_or("<missing>");
  }
  json::Json settings_json() { return json::parse_strict(settings_file()).value_or(nullptr); }
  size_t refreshes() const { return service.count("POST /api/account/refresh"); }
  size_t profile_reads() const { return service.count("GET /api/account/me"); }

  FakeClock clock;
  ScopedClock clock_slot{clock};
  FakeAccountService service;
  cloud::ScopedAccountServiceForTests service_slot{service.config()};
  std::shared_ptr<Shared> shared = make_shared_state();
};

}  // namespace ravlen::testing
