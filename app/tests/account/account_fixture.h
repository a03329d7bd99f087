#pragma once
// The account tests' common ground: the fake platform and shell, the fake
// account service (the program's clients pointed at it), a fake clock, and
// the shared state with helpers to sign in and read the settings file.
#include <string>

#include "account/cloud.h"
#include "fake_account_service.h"
#include "ravlen/clock.h"
#include "ravlen/files.h"
#include "shell/shared.h"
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
