#pragma once
// The signed-in session: the short-lived access token in memory, the refresh
// token and profile in the settings, and the calls that change them.
//
// Locks: refresh_lock_ is held by access_token() for its whole run, request
// included, so that one refresh runs at a time and the callers queued behind
// it find the fresh token. Apart from it at most one lock is held at a time
// (the token lock or the settings lock), and neither over a request.
//
// Every change of who is signed in (store_session, sign_out, a local sign-out
// after a refused refresh token) moves the session epoch on. A request's
// result is applied only when the epoch is still the one read before the
// request, so that a refresh or profile that was in flight never lands in the
// session that replaced it.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "ravlen/account.h"
#include "ravlen/clock.h"
#include "ravlen/fatal.h"
#include "ravlen/me.h"
#include "shell/settings.h"

namespace ravlen {

// A token is handed out only while it stays valid this much longer.
inline constexpr Duration kTokenMargin = std::chrono::seconds(60);
// The lifetime the service gives is kept within these bounds.
inline constexpr int64_t kTokenShortestLife = 60;
inline constexpr int64_t kTokenLongestLife = 30LL * 24 * 3600;

class TokenCache {
 public:
  TokenCache() = default;
  TokenCache(const TokenCache&) = delete;
  TokenCache& operator=(const TokenCache&) = delete;

  // An access token valid for more than another 60 s: the cached one, else
  // one from a refresh with the stored refresh token. Not signed in: "auth",
  // status 401, without a request. A refresh refused with 401 "auth" or
  // "revoked" signs out locally.
  account::ApiResult<std::string> access_token(Guarded<Settings>& settings);
  // Caches the token for `expires_in` seconds (kept within 60 s .. 30 days).
  void set_token(std::string token, int64_t expires_in);
  // Drops the cached token, so that the next access_token() refreshes.
  void forget();
  // After a sign-in: caches the session's access token and stores the
  // account (with `email`), its profile and the time of the check.
  void store_session(Guarded<Settings>& settings, std::string email, const account::Session& session);
  // Removes the account and profile, forgets the token, then tells the
  // service (its answer is ignored).
  void sign_out(Guarded<Settings>& settings);

  // The session epoch (see above).
  uint64_t epoch() const { return epoch_.load(); }

 private:
  struct Cached {
    std::string token;
    Instant expiry;
    uint64_t epoch;  // the session it belongs to
  };
  // Caches the token when the epoch still is `epoch`.
  bool set_token_in(uint64_t epoch, std::string token, int64_t expires_in);
  // The cached token of the current session while it stays valid beyond the margin.
  std::optional<std::string> valid_token();

  std::mutex refresh_lock_;
  Guarded<std::optional<Cached>> cached_token_{"cached token"};
  std::atomic<uint64_t> epoch_{0};
};

namespace cloud {

// The profile from the service, stored in the settings (unless the session
// changed meanwhile). A 401 from the profile request forgets the token and
// tries once more with a fresh one.
account::ApiResult<Me> refresh_profile(TokenCache& cache, Guarded<Settings>& settings);

}  // namespace cloud

}  // namespace ravlen
