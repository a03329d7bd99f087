// The token cache against the fake account service on the fake clock: token
// lifetimes, refresh answers, one refresh for many callers, sign-in and
// sign-out racing a refresh that is still out, sign-out without network.
#include "account/token_cache.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "account/account_fixture.h"

namespace ravlen {
namespace {

using namespace std::chrono_literals;
using testing::Reply;

constexpr const char* kRefresh = "POST /api/account/refresh";
constexpr const char* kMe = "GET /api/account/me";
constexpr const char* kLogout = "POST /api/account/logout";

struct TokenCacheTest : ::testing::Test, testing::AccountFixture {
  TokenCache& cache() { return shared->token_cache; }
  account::ApiResult<std::string> token() { return cache().access_token(shared->settings); }
  // access_token on a thread of its own.
  std::future<account::ApiResult<std::string>> token_async() {
    return std::async(std::launch::async, [this] { return token(); });
  }
};

TEST_F(TokenCacheTest, LifetimesDecideWhenTheNextRefreshComes) {
  struct Case {
    const char* name;
    int64_t expires_in;
    Duration still_cached;  // the first token is still handed out this long after the sign-in
  };
  const Case cases[] = {
      {"an hour", 3600, 3539s},
      {"61 s", 61, 0s},
      {"30 days", 30LL * 86400, 30 * 24h - 61s},
      // Longer lives are counted as 30 days (the expiry stays on the clock).
      {"largest", INT64_MAX, 30 * 24h - 61s},
  };
  for (const auto& c : cases) {
    account::Session session = service.open_session("a@b.cd");
    session.expires_in = c.expires_in;
    cache().store_session(shared->settings, "a@b.cd", session);
    const size_t before = refreshes();
    clock.advance(c.still_cached);
    auto same = token();
    ASSERT_TRUE(same.ok()) << c.name;
    EXPECT_EQ(*same, session.access_token) << c.name;
    EXPECT_EQ(refreshes(), before) << c.name;
    clock.advance(2s);  // now within the last minute
    auto fresh = token();
    ASSERT_TRUE(fresh.ok()) << c.name;
    EXPECT_NE(*fresh, session.access_token) << c.name;
    EXPECT_EQ(refreshes(), before + 1) << c.name;
  }
}

TEST_F(TokenCacheTest, ShortLivesNeverClearTheMarginSoEveryCallRefreshes) {
  // Lives below 60 s count as 60 s, however far below zero: -17'446'744'073 s
  // counted in nanoseconds would wrap round to some 31 years ahead.
  for (int64_t life : {INT64_MIN, int64_t{-17'446'744'073}, int64_t{-5}, int64_t{0}, int64_t{60}}) {
    service.expires_in = life;
    account::Session session = service.open_session("a@b.cd");
    cache().store_session(shared->settings, "a@b.cd", session);
    const size_t before = refreshes();
    auto first = token();
    auto second = token();
    ASSERT_TRUE(first.ok() && second.ok()) << life;
    EXPECT_NE(*first, session.access_token) << life;
    EXPECT_NE(*first, *second) << life;
    EXPECT_EQ(refreshes(), before + 2) << life;
  }
}

TEST_F(TokenCacheTest, RefreshRotatesTheStoredRefreshToken) {
  account::Session session = sign_in();
  cache().forget();
  auto fresh = token();
  ASSERT_TRUE(fresh.ok());
  const std::string rotated = settings().account->refresh_token;
  EXPECT_NE(rotated, session.refresh_token);
  // The old one is spent at the service; the stored one works.
  EXPECT_FALSE(service.client().refresh(session.refresh_token).ok());
  cache().forget();
  EXPECT_TRUE(token().ok());
  EXPECT_EQ(refreshes(), 3u);
}

TEST_F(TokenCacheTest, RefreshAnswersDecideWhetherTheAccountStays) {
  struct Case {
    const char* name;
    Reply reply;
    account::ApiError error;  // message not compared for "network"
    bool signed_out;
  };
  const Case cases[] = {
      {"401 revoked", {401, R"({"error":"revoked"})", {}}, {"revoked", "", 401}, true},
      {"401 auth", {401, R"({"error":"auth","message":"Sign in again"})", {}}, {"auth", "Sign in again", 401}, true},
      {"401 expired", {401, R"({"error":"expired"})", {}}, {"expired", "", 401}, false},
      {"403 revoked", {403, R"({"error":"revoked"})", {}}, {"revoked", "", 403}, false},
      {"500", {500, "", {}}, {"http", "", 500}, false},
      {"no answer", {0, "", {}}, {"network", "", 0}, false},
  };
  for (const auto& c : cases) {
    service.clear_answers();
    sign_in();
    cache().forget();
    service.answer(kRefresh, c.reply);
    auto failed = token();
    ASSERT_FALSE(failed.ok()) << c.name;
    EXPECT_EQ(failed.error().code, c.error.code) << c.name;
    EXPECT_EQ(failed.error().status, c.error.status) << c.name;
    if (c.error.code != "network") {
      EXPECT_EQ(failed.error().message, c.error.message) << c.name;
    }
    EXPECT_EQ(signed_in(), !c.signed_out) << c.name;
    EXPECT_EQ(settings().me.has_value(), !c.signed_out) << c.name;
    // The file says the same.
    EXPECT_EQ(settings_json()["account"].is_null(), c.signed_out) << c.name;
    EXPECT_EQ(settings_json()["me"].is_null(), c.signed_out) << c.name;
    if (c.signed_out) {
      // Signed out: the next call fails at once, without a request.
      const size_t before = service.requests().size();
      auto again = token();
      ASSERT_FALSE(again.ok());
      EXPECT_EQ(again.error(), (account::ApiError{"auth", "", 401})) << c.name;
      EXPECT_EQ(service.requests().size(), before) << c.name;
    }
  }
}

TEST_F(TokenCacheTest, EightCallersShareOneRefresh) {
  sign_in();
  cache().forget();
  service.hold(kRefresh);
  std::vector<std::future<account::ApiResult<std::string>>> callers;
  for (int i = 0; i < 8; ++i) callers.push_back(token_async());
  ASSERT_TRUE(service.wait_held(kRefresh));
  service.release(kRefresh);
  std::set<std::string> tokens;
  for (auto& f : callers) {
    auto t = f.get();
    ASSERT_TRUE(t.ok()) << t.error().code;
    tokens.insert(*t);
  }
  EXPECT_EQ(tokens.size(), 1u);
  EXPECT_EQ(refreshes(), 1u);
}

TEST_F(TokenCacheTest, SignOutDuringARefreshLeavesNoTokenBehind) {
  sign_in();
  cache().forget();
  service.hold(kRefresh);
  auto pending = token_async();
  ASSERT_TRUE(service.wait_held(kRefresh));
  cache().sign_out(shared->settings);
  service.release(kRefresh);

  auto outcome = pending.get();
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error(), (account::ApiError{"auth", "", 401}));
  EXPECT_FALSE(signed_in());
  const size_t before = service.requests().size();
  EXPECT_FALSE(token().ok());
  EXPECT_EQ(service.requests().size(), before);
  // Both the signed-out token and the one the late refresh handed out are ended.
  EXPECT_EQ(service.logged_out().size(), 2u);
}

TEST_F(TokenCacheTest, SignInDuringARefreshKeepsTheNewSession) {
  struct Case {
    const char* name;
    std::optional<Reply> refresh;  // none: the service rotates the token
    size_t logged_out;             // the old session's rotated token goes back to the service
  };
  const Case cases[] = {
      {"rotated", std::nullopt, 1},
      // A refusal of the old token must not sign the new session out.
      {"refused", Reply{401, R"({"error":"revoked"})", {}}, 0},
  };
  for (const auto& c : cases) {
    service.clear_answers();
    sign_in("old@example.test");
    cache().forget();
    if (c.refresh) service.answer(kRefresh, *c.refresh);
    service.hold(kRefresh);
    auto pending = token_async();
    ASSERT_TRUE(service.wait_held(kRefresh)) << c.name;
    service.clear_answers();
    const size_t logged_out = service.logged_out().size();
    account::Session fresh = sign_in("new@example.test");
    service.release(kRefresh);

    auto outcome = pending.get();
    ASSERT_TRUE(outcome.ok()) << c.name;
    EXPECT_EQ(*outcome, fresh.access_token) << c.name;
    Settings s = settings();
    ASSERT_TRUE(s.account.has_value()) << c.name;
    EXPECT_EQ(s.account->email, "new@example.test") << c.name;
    EXPECT_EQ(s.account->refresh_token, fresh.refresh_token) << c.name;
    EXPECT_EQ(s.me, (Me{"new@example.test"})) << c.name;
    EXPECT_EQ(settings_json()["account"]["email"], "new@example.test") << c.name;
    auto ended = service.logged_out();
    ASSERT_EQ(ended.size(), logged_out + c.logged_out) << c.name;
    for (size_t i = logged_out; i < ended.size(); ++i) EXPECT_NE(ended[i], fresh.refresh_token) << c.name;
  }
}

TEST_F(TokenCacheTest, ProfileOfAnEndedSessionIsNotKept) {
  sign_in("old@example.test");
  service.hold(kMe);
  auto pending = std::async(std::launch::async, [this] { return cloud::refresh_profile(cache(), shared->settings); });
  ASSERT_TRUE(service.wait_held(kMe));
  cache().sign_out(shared->settings);
  service.release(kMe);
  (void)pending.get();
  EXPECT_EQ(settings().me, std::nullopt);
  EXPECT_TRUE(settings_json()["me"].is_null());

  // The same for a new sign-in: its profile stays its own.
  sign_in("old@example.test");
  service.hold(kMe);
  auto again = std::async(std::launch::async, [this] { return cloud::refresh_profile(cache(), shared->settings); });
  ASSERT_TRUE(service.wait_held(kMe));
  cache().store_session(shared->settings, "new@example.test", service.open_session("new@example.test"));
  service.release(kMe);
  (void)again.get();
  EXPECT_EQ(settings().me, (Me{"new@example.test"}));
}

TEST_F(TokenCacheTest, SignOutWithoutNetworkStillSignsOut) {
  account::Session session = sign_in();
  service.answer(kLogout, {0, "", {}});
  cache().sign_out(shared->settings);
  EXPECT_FALSE(signed_in());
  EXPECT_EQ(settings().me, std::nullopt);
  EXPECT_TRUE(settings_json()["account"].is_null());
  EXPECT_EQ(service.count(kLogout), 2u);  // the API host and its mirror, once each

  const size_t before = service.requests().size();
  auto none = token();
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), (account::ApiError{"auth", "", 401}));
  EXPECT_EQ(service.requests().size(), before);
  (void)session;
}

TEST_F(TokenCacheTest, ProfileIsReadAgainOnceAfterARefusedToken) {
  sign_in();
  clock.set_wall(std::chrono::system_clock::time_point(1'700'000'000s));
  service.expire_access_tokens();  // the cached token still looks valid here
  auto me = cloud::refresh_profile(cache(), shared->settings);
  ASSERT_TRUE(me.ok()) << me.error().code;
  EXPECT_EQ(*me, (Me{"a.user@example.test"}));
  EXPECT_EQ(profile_reads(), 2u);
  EXPECT_EQ(refreshes(), 1u);
  EXPECT_EQ(settings().me_checked, 1'700'000'000);
  EXPECT_EQ(settings_json()["me_checked"], 1'700'000'000);

  // A second refusal is returned whatever it is.
  service.answer(kMe, {401, R"({"error":"auth"})", {}});
  auto refused = cloud::refresh_profile(cache(), shared->settings);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code, "auth");
  EXPECT_EQ(profile_reads(), 4u);
  EXPECT_TRUE(signed_in());

  // Any other failure is returned at once.
  service.answer(kMe, {500, "", {}});
  EXPECT_EQ(cloud::refresh_profile(cache(), shared->settings).error().status, 500);
  EXPECT_EQ(profile_reads(), 5u);
}

TEST_F(TokenCacheTest, SignInStoresTheSessionAndKeepsTheAccessTokenInMemory) {
  clock.set_wall(std::chrono::system_clock::time_point(1'700'000'123s));
  account::Session session = sign_in("a@b.cd");
  Settings s = settings();
  EXPECT_EQ(s.account, (AccountSettings{"a@b.cd", session.refresh_token, session.device_id}));
  EXPECT_EQ(s.me, (Me{"a@b.cd"}));
  EXPECT_EQ(s.me_checked, 1'700'000'123);
  EXPECT_EQ(*token(), session.access_token);
  EXPECT_EQ(refreshes(), 0u);
  const std::string file = settings_file();
  EXPECT_EQ(file.find(session.access_token), std::string::npos);
  EXPECT_EQ(file.find(session.refresh_token), std::string::npos);
  EXPECT_NE(file.find("sealed:v1:"), std::string::npos);
}

}  // namespace
}  // namespace ravlen
