/*
 * Hands out access tokens, renews them and moves the stored account from one session to the next.
 * access_token() tries the cache first, then exchanges the stored refresh token and saves the
 * rotated one before caching the new access token. Sign-in, sign-out and a refused refresh raise
 * the epoch while they hold the settings lock, so the epoch cannot move under code that holds that
 * lock. refresh_profile() builds on access_token() and keeps its result under the same epoch
 * check.
 */
#include "account/token_cache.h"

#include <algorithm>

#include "account/cloud.h"

namespace ravlen {

namespace {

// Another 401 code, or another status with these codes, is handed to the caller as an error and
// leaves the account in place.
bool refused_session(const account::ApiError& e) { return e.status == 401 && (e.code == "auth" || e.code == "revoked"); }

int64_t now_unix() { return std::max<int64_t>(0, clock().unix_seconds()); }

}  // namespace

std::optional<std::string> TokenCache::valid_token() {
  auto cached = cached_token_.lock();
  if (*cached && (*cached)->epoch == epoch_.load() && (*cached)->expiry > clock().now() + kTokenMargin)
    return (*cached)->token;
  return std::nullopt;
}

account::ApiResult<std::string> TokenCache::access_token(Guarded<Settings>& settings) {
  std::lock_guard refreshing(refresh_lock_);
  // Each pass that ends in a session change (a sign-out or sign-in while the
  // request was out) starts over with the session now in force.
  for (;;) {
    if (std::optional<std::string> token = valid_token()) return *token;
    // A sign-in that waits for the keyring is tried again now that it is needed.
    (void)Settings::unlock_account(settings);
    std::string refresh_token;
    uint64_t epoch = 0;
    {
      auto s = settings.lock();
      if (!s->account) return account::ApiError{"auth", "", 401};
      refresh_token = s->account->refresh_token;
      epoch = epoch_.load();
    }
    account::ApiResult<account::Session> session = cloud::plain_client().refresh(refresh_token);
    if (!session) {
      const account::ApiError& e = session.error();
      if (!refused_session(e)) return e;
      auto s = settings.lock();
      // The refusal concerns the old refresh token; without this check it would sign out the
      // session that replaced it.
      if (epoch_.load() != epoch) continue;
      s->account.reset();
      s->me.reset();
      ++epoch_;
      s->save();
      return e;
    }
    bool stored = false;
    {
      auto s = settings.lock();
      if (epoch_.load() == epoch) {
        if (s->account) s->account->refresh_token = session->refresh_token;
        s->save();
        stored = true;
      }
    }
    if (!stored) {
      // The rotated token belongs to a session that is gone: end it at the service too.
      (void)cloud::plain_client().logout(session->refresh_token);
      continue;
    }
    // The token is returned directly, not through another valid_token() pass: one with a 60 s life
    // never exceeds the 60 s margin, so that pass would refresh again without end.
    if (set_token_in(epoch, session->access_token, session->expires_in)) return std::move(session->access_token);
  }
}

void TokenCache::set_token(std::string token, int64_t expires_in) { set_token_in(epoch(), std::move(token), expires_in); }

bool TokenCache::set_token_in(uint64_t epoch, std::string token, int64_t expires_in) {
  // An expires_in of 0 or less counts as 60 s, and a huge one as 2,592,000 s, which also bounds
  // the addition to the clock below.
  const int64_t life = std::clamp(expires_in, kTokenShortestLife, kTokenLongestLife);
  auto cached = cached_token_.lock();
  // Checked under the token lock: sign_out() raises the epoch before it calls forget(), so an old
  // token is either rejected here or cleared there.
  if (epoch_.load() != epoch) return false;
  *cached = Cached{std::move(token), clock().now() + std::chrono::seconds(life), epoch};
  return true;
}

void TokenCache::forget() { cached_token_.lock()->reset(); }

void TokenCache::store_session(Guarded<Settings>& settings, std::string email, const account::Session& session) {
  uint64_t epoch = 0;
  {
    auto s = settings.lock();
    s->account = AccountSettings{std::move(email), session.refresh_token, session.device_id};
    s->locked_account.reset();
    s->me = session.account;
    s->me_checked = now_unix();
    epoch = ++epoch_;
    s->save();
  }
  set_token_in(epoch, session.access_token, session.expires_in);
}

void TokenCache::sign_out(Guarded<Settings>& settings) {
  std::optional<AccountSettings> taken;
  {
    auto s = settings.lock();
    // Taken out under the lock so that the logout request can run after it is released; a second
    // sign-out finds nothing and sends no request.
    taken = std::exchange(s->account, std::nullopt);
    s->locked_account.reset();
    s->me.reset();
    ++epoch_;
    s->save();
  }
  forget();
  if (taken) (void)cloud::plain_client().logout(taken->refresh_token);
}

namespace cloud {

account::ApiResult<Me> refresh_profile(TokenCache& cache, Guarded<Settings>& settings) {
  // Read before the token is fetched, so a session change at any later point keeps the profile out
  // of the settings.
  const uint64_t epoch = cache.epoch();
  account::ApiResult<std::string> token = cache.access_token(settings);
  if (!token) return token.error();
  account::ApiResult<Me> me = account_client().me(*token);
  if (!me && me.error().status == 401) {
    cache.forget();
    token = cache.access_token(settings);
    if (!token) return token.error();
    me = account_client().me(*token);
  }
  if (!me) return me.error();
  auto s = settings.lock();
  // A profile read for a session that has since ended is not kept.
  if (cache.epoch() == epoch) {
    s->me = *me;
    s->me_checked = now_unix();
    s->save();
  }
  return me;
}

}  // namespace cloud

}  // namespace ravlen
