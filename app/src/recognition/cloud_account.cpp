#include "recognition/cloud_account.h"

#include "account/account_poll.h"
#include "shell/shared.h"

namespace ravlen::main {

cloud::CloudAccount program_cloud_account(const std::shared_ptr<Shared>& shared) {
  // The jobs may outlive nothing of the program's state but must not keep it alive.
  std::weak_ptr<Shared> weak = shared;
  cloud::CloudAccount account;
  account.url = cloud::stream_url();
  account.token = [weak]() -> account::ApiResult<std::string> {
    auto s = weak.lock();
    if (!s) return account::ApiError{"auth", "", 401};
    return s->token_cache.access_token(s->settings);
  };
  account.forget_token = [weak] {
    if (auto s = weak.lock()) s->token_cache.forget();
  };
  account.refresh = [weak] {
    if (auto s = weak.lock()) spawn_account_refresh(std::move(s));
  };
  return account;
}

}  // namespace ravlen::main
