/*
 * Turns failed cloud attempts into display text and counted keys, and account errors into such
 * failures, so that a missing token is reported like a failed stream.
 */
#include "recognition/cloud.h"

namespace ravlen::cloud {

std::string failure_text(const CloudFailure& failure) {
  if (failure.kind == CloudFailure::Kind::Network) return "network: " + failure.text;
  return failure.code + ": " + failure.message;
}

std::string error_key(const CloudFailure& failure) {
  if (failure.kind == CloudFailure::Kind::Server) return "cloud:" + failure.code;
  // The time-out is recognised by its exact text, so whoever gives up waiting must use kTimedOut.
  return failure.text == kTimedOut ? "cloud:timeout" : "cloud:network";
}

bool is_refusal(const CloudFailure& failure) {
  return failure.kind == CloudFailure::Kind::Server && failure.code != "server" && failure.code != "busy";
}

std::string token_error_text(const account::ApiError& error) {
  // With an empty message, code "auth" and status 401 give "auth (401)".
  if (!error.message.empty()) return error.message;
  return fmt::format("{} ({})", error.code, error.status);
}

CloudFailure token_failure(const account::ApiError& error) {
  std::string text = token_error_text(error);
  // Status 0 stands for no answer from the service.
  if (error.status != 0) return CloudFailure::server("auth", std::move(text));
  return CloudFailure::network(std::move(text));
}

const std::string& stream_url() {
  static const std::string url = std::string("wss://") + RAVLEN_CLOUD_HOST + std::string(cloud_client::kStreamPath);
  return url;
}

}  // namespace ravlen::cloud
