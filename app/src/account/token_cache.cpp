#include "account/token_cache.h"

namespace ravlen {

account::ApiResult<std::string> TokenCache::access_token(Guarded<Settings>&) {
  return account::ApiError{"auth", "", 401};
}

void TokenCache::set_token(std::string token, int64_t expires_in) { set_token_in(epoch(), std::move(token), expires_in); }

bool TokenCache::set_token_in(uint64_t epoch, std::string token, int64_t expires_in) {
  auto cached = cached_token_.lock();
  if (epoch_.load() != epoch) return false;
  int64_t life = std::clamp(expires_in, kTokenShortestLife, kTokenLongestLife);
  *cached = Cached{std::move(token), clock().now() + std::chrono::seconds(life)};
  return true;
}

void TokenCache::forget() { cached_token_.lock()->reset(); }

void TokenCache::store_session(Guarded<Settings>&, std::string, const account::Session&) {}

void TokenCache::sign_out(Guarded<Settings>&) {}

namespace cloud {

account::ApiResult<Me> refresh_profile(TokenCache&, Guarded<Settings>&) { return account::ApiError{"auth", "", 401}; }

}  // namespace cloud

}  // namespace ravlen
