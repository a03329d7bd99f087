#pragma once
// What the cloud recognition jobs share: the display text and the counted
// key of a failed cloud attempt, the failure made of a refused access token,
// and what a job needs of the account (the stream's address, a token source,
// and the steps taken after a failed dictation).
#include <functional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "ravlen/account.h"
#include "ravlen/clock.h"
#include "ravlen/cloud_session.h"
#include "shell/settings.h"

namespace ravlen::cloud {

using cloud_client::CloudFailure;
using cloud_client::CloudTranscript;
// The one result of a cloud job.
using CloudOutcome = cloud_client::CloudResult<CloudTranscript>;

inline constexpr Duration kConnectTimeout = std::chrono::seconds(5);
inline constexpr Duration kFinishTimeout = std::chrono::seconds(20);
// The whole-recording recognition of a history entry sends 200 ms chunks.
inline constexpr uint32_t kBufferChunkMs = 200;
// The text the dictation thread gives a job whose result did not come in time.
inline constexpr std::string_view kTimedOut = "cloud timed out";

// "network: {text}" or "{code}: {message}".
std::string failure_text(const CloudFailure& failure);
// The counted diagnostic key: "cloud:timeout", "cloud:network" or "cloud:{code}".
std::string error_key(const CloudFailure& failure);
// A service refusal other than the transient "server" and "busy".
bool is_refusal(const CloudFailure& failure);

// The text of an account error met while getting a token: its message,
// else "{code} ({status})".
std::string token_error_text(const account::ApiError& error);
// A token that could not be had: refused by the service ("auth" with the
// error's text) when it answered, a network failure when it did not.
CloudFailure token_failure(const account::ApiError& error);

// The stream's address, a build setting ("wss://{cloud host}/v1/stream").
const std::string& stream_url();

// What the jobs use of the account. The program's is bound to the token
// cache of `Shared`; tests give their own.
struct CloudAccount {
  std::string url;
  // An access token, or why there is none.
  std::function<account::ApiResult<std::string>()> token;
  // Drops the cached token (the service refused it).
  std::function<void()> forget_token;
  // Checks the account again in the background after a failed dictation.
  std::function<void()> refresh;
};

}  // namespace ravlen::cloud

template <>
struct fmt::formatter<ravlen::cloud::CloudFailure> : fmt::formatter<std::string> {
  auto format(const ravlen::cloud::CloudFailure& f, fmt::format_context& ctx) const {
    return fmt::formatter<std::string>::format(ravlen::cloud::failure_text(f), ctx);
  }
};
