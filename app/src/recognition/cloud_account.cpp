#include "recognition/cloud_account.h"

#include "shell/shared.h"

namespace ravlen::main {

cloud::CloudAccount program_cloud_account(const std::shared_ptr<Shared>&) {
  cloud::CloudAccount account;
  account.url = cloud::stream_url();
  // The account session is not part of this build yet: nobody is signed in.
  account.token = [] { return account::ApiResult<std::string>(account::ApiError{"auth", "", 401}); };
  account.forget_token = [] {};
  account.refresh = [] {};
  return account;
}

}  // namespace ravlen::main
