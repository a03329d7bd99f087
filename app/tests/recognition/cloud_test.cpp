// The texts and keys of a failed cloud attempt, and the user's note for it.
#include <gtest/gtest.h>

#include "dictation/notes.h"
#include "recognition/cloud.h"
#include "shell/shell_fixture.h"
#include "shell/ui_strings.h"

namespace ravlen::cloud {
namespace {

// Walks a failed cloud attempt through its three mappings: to display text and counted key, from a
// token's ApiError to a CloudFailure, and to the user's note. Each test runs a table of inputs
// through one mapping and compares whole values. The first two need no state; the note also reads
// the interface language from the shared settings.
TEST(CloudFailureText, DisplayTextAndCountedKey) {
  struct Case {
    CloudFailure failure;
    std::string text;
    std::string key;
  };
  const std::vector<Case> cases = {
      {CloudFailure::network("cloud timed out"), "network: cloud timed out", "cloud:timeout"},
      {CloudFailure::network("Cloud timed out"), "network: Cloud timed out", "cloud:network"},
      {CloudFailure::network("cloud timed out."), "network: cloud timed out.", "cloud:network"},
      {CloudFailure::network("cancelled"), "network: cancelled", "cloud:network"},
      {CloudFailure::server("in_use", "elsewhere"), "in_use: elsewhere", "cloud:in_use"},
      {CloudFailure::server("busy", ""), "busy: ", "cloud:busy"},
      {CloudFailure::server("", ""), ": ", "cloud:"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fmt::format("{}", c.failure), c.text);
    EXPECT_EQ(error_key(c.failure), c.key) << c.text;
  }
}

// A network error stays a network failure, while other codes become the server failure "auth". An
// empty message is replaced by code and status, so {"http", "", 500} reads "http (500)".
TEST(CloudFailureText, ATokenThatCannotBeHad) {
  struct Case {
    account::ApiError error;
    CloudFailure failure;
  };
  const std::vector<Case> cases = {
      // Not signed in.
      {{"auth", "", 401}, CloudFailure::server("auth", "auth (401)")},
      {{"server", "Try again later", 500}, CloudFailure::server("auth", "Try again later")},
      {{"http", "", 500}, CloudFailure::server("auth", "http (500)")},
      {{"network", "Could not resolve host", 0}, CloudFailure::network("Could not resolve host")},
      {{"network", "", 0}, CloudFailure::network("network (0)")},
  };
  for (const Case& c : cases) EXPECT_EQ(token_failure(c.error), c.failure) << c.error.code;
}

TEST(CloudFailureNote, NoteByFailure) {
  testing::ShellFixture fixture;
  auto shared = fixture.make_shared_state();
  auto t = [](std::string_view key) { return strings::t(UiLang::En, key); };
  struct Case {
    CloudFailure failure;
    std::string note;
  };
  // For in_use and too_long the server's message is shown only if it is neither empty nor a repeat
  // of the code. An auth message is replaced by the general note even when it is a full sentence.
  const std::vector<Case> cases = {
      {CloudFailure::network("connection refused"), t("cloud_failed")},
      {CloudFailure::server("auth", "Your session ended"), t("cloud_failed")},
      {CloudFailure::server("in_use", "in_use"), t("cloud_in_use")},
      {CloudFailure::server("in_use", ""), t("cloud_in_use")},
      {CloudFailure::server("in_use", "Dictating on your laptop"), "Dictating on your laptop"},
      {CloudFailure::server("too_long", "too_long"), t("cloud_failed")},
      {CloudFailure::server("too_long", "Recording too long"), "Recording too long"},
  };
  for (const Case& c : cases) EXPECT_EQ(main::cloud_failure_note(*shared, c.failure), c.note) << c.failure.code;

  shared->settings.lock()->ui_lang = UiLang::Ru;
  EXPECT_EQ(main::cloud_failure_note(*shared, CloudFailure::network("x")), strings::t(UiLang::Ru, "cloud_failed"));
  // Without this, the check above would also pass if both languages had the same text.
  EXPECT_NE(strings::t(UiLang::Ru, "cloud_failed"), t("cloud_failed"));
}

}  // namespace
}  // namespace ravlen::cloud
