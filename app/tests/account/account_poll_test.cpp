// The background account checks on the fake clock: the poll that runs while
// an account is signed in, and the one-shot refresh after a cloud failure.
#include "account/account_poll.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "account/account_fixture.h"

namespace ravlen {
namespace {

using namespace std::chrono_literals;

struct AccountPollTest : ::testing::Test, testing::AccountFixture {
  size_t published() {
    size_t n = 0;
    for (const auto& e : shell.events()) n += e.name == "status";
    return n;
  }
  // Starts the poll and waits until it sleeps after its first check.
  std::thread start_poll() {
    std::thread t([s = shared] { main::account_poll_thread_main(s); });
    EXPECT_TRUE(clock.wait_for_sleepers(1));
    return t;
  }
};

// First in the file: the detached thread it starts has long ended (with its
// library state) when the process exits.
TEST_F(AccountPollTest, OneShotRefreshRunsOnlyWhenSignedIn) {
  // Signed out: nothing at all.
  main::account_refresh_thread_main(shared);
  EXPECT_TRUE(service.requests().empty());
  EXPECT_EQ(published(), 0u);
  EXPECT_TRUE(applog::snapshot().empty());

  sign_in();
  service.answer("GET /api/account/me", {0, "", {}});
  main::account_refresh_thread_main(shared);
  EXPECT_TRUE(logged("ravlen: account refresh failed: network 0"));
  EXPECT_EQ(published(), 1u);
  EXPECT_TRUE(signed_in());

  // Started on a thread of its own: it reads the profile and publishes.
  service.clear_answers();
  main::spawn_account_refresh(shared);
  testing::eventually([&] { return published() >= 2; });
  EXPECT_EQ(published(), 2u);
  EXPECT_EQ(settings().me, (Me{"a.user@example.test"}));
}

TEST_F(AccountPollTest, ChecksAtOnceThenEveryTenMinutesWhileSignedIn) {
  sign_in();
  std::thread poll = start_poll();
  EXPECT_EQ(profile_reads(), 1u);
  EXPECT_EQ(published(), 1u);
  EXPECT_EQ(log_count("ravlen: ready (cloud)"), 1u);

  clock.advance(599s);
  EXPECT_EQ(profile_reads(), 1u);
  clock.advance(1s);
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  // The sleeper seen may still be the old one for a moment; wait for the request.
  testing::eventually([&] { return profile_reads() >= 2; });
  EXPECT_EQ(profile_reads(), 2u);

  // Signed out by the user: the current sleep ends the thread without a request.
  testing::eventually([&] { return published() >= 2; });
  shared->token_cache.sign_out(shared->settings);
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(main::kAccountPollInterval);
  poll.join();
  EXPECT_EQ(profile_reads(), 2u);
  EXPECT_EQ(published(), 2u);
}

TEST_F(AccountPollTest, ARevokedSessionIsLoggedPublishedAndEndsThePoll) {
  sign_in();
  shared->settings.lock()->engine = Engine::Local;
  shared->token_cache.forget();
  service.revoke_all();
  std::thread poll = start_poll();
  EXPECT_TRUE(logged("ravlen: account check failed: revoked 401"));
  EXPECT_FALSE(signed_in());
  EXPECT_EQ(published(), 1u);
  EXPECT_FALSE(logged("ravlen: ready (cloud)"));
  const size_t requests = service.requests().size();
  clock.advance(main::kAccountPollInterval);
  poll.join();
  EXPECT_EQ(service.requests().size(), requests);
}

// A keyring that is locked answers "not now": the saved sign-in waits,
// signed out meanwhile, its sealed text kept in the file; the 10 s retry asks
// the keyring without holding the settings (a slow Secret Service would hold
// up key presses and commands), and once the keyring is unlocked the account
// is back and the poll goes on.
TEST_F(AccountPollTest, TheRetryWaitsForALockedKeyringWithoutHoldingTheSettings) {
  const account::Session session = service.open_session("a@b.cd");
  const std::string sealed = saved_by_an_earlier_run(session);
  platform.secrets.locked = true;
  *shared->settings.lock() = Settings::load();
  EXPECT_TRUE(logged("ravlen: settings: the saved sign-in waits for the keyring"));
  expect_sign_in_waits(sealed);
  const std::string file = settings_file();

  // Each keyring call of the retry: another thread can take the settings meanwhile.
  std::atomic<bool> probing{true};
  std::atomic<int> calls{0}, settings_free{0};
  std::mutex takers_mutex;
  std::vector<std::thread> takers;
  platform.secrets.on_lookup = [&] {
    if (!probing) return;
    auto taken = std::make_shared<std::atomic<bool>>(false);
    {
      std::lock_guard l(takers_mutex);
      takers.emplace_back([this, taken] {
        (void)shared->settings.lock();
        *taken = true;
      });
    }
    settings_free += testing::eventually([&] { return taken->load(); });
    // The call that finds the keyring unlocked is the last one looked at.
    if (!platform.secrets.locked) probing = false;
    ++calls;
  };
  std::thread retry([s = shared] { main::keyring_wait_thread_main(s); });
  // One more pass of the retry, waited for until it sleeps again.
  auto retried = [&](int n) {
    if (!clock.wait_for_sleepers(1)) return false;
    clock.advance(main::kKeyringRetry);
    return testing::eventually([&] { return calls == n && clock.sleepers() == 1; }, std::chrono::seconds(120));
  };
  EXPECT_TRUE(retried(1));
  EXPECT_FALSE(signed_in());
  EXPECT_EQ(settings_file(), file);
  EXPECT_FALSE(logged("signing out"));
  EXPECT_EQ(refreshes(), 0u);

  platform.secrets.locked = false;
  EXPECT_TRUE(retried(2));
  EXPECT_EQ(settings_free, 2);
  EXPECT_TRUE(signed_in());
  EXPECT_TRUE(logged("ravlen: settings: the keyring answered, the saved sign-in is back"));
  EXPECT_EQ(profile_reads(), 1u);
  EXPECT_EQ(Settings::load().account, settings().account);

  shared->token_cache.sign_out(shared->settings);
  clock.advance(main::kAccountPollInterval);
  retry.join();
  for (std::thread& t : takers) t.join();
}

}  // namespace
}  // namespace ravlen
