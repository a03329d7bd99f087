/*
 * Checks the answers Shared gives about the engine, worker threads, cloud use, language and
 * hotkey, against a fake platform and shell. Tests change a setting or a model field and ask
 * again, so a change must show in the next answer. Phase changes are followed to the events and
 * jobs the fake shell collects; the last test runs with no shell and looks at the stored phase
 * alone.
 */
#include "shell/shared.h"

#include <gtest/gtest.h>

#include "shell/shell_fixture.h"

namespace ravlen {
namespace {

// Inside ravlen, testing:: finds ravlen::testing, so gtest's class needs the leading colons. gtest
// builds a new fixture for each test, so no events or log lines carry over.
class SharedTest : public ::testing::Test, public testing::ShellFixture {};

TEST_F(SharedTest, LocalEngineState) {
  auto shared = make_shared_state();
  EXPECT_EQ(shared->local_engine_state(), LocalEngineState::None);
  shared->model.lock()->present = true;
  EXPECT_EQ(shared->local_engine_state(), LocalEngineState::Present);
  // present is still true here, so None shows that an error outranks it.
  shared->model.lock()->error = "damaged";
  EXPECT_EQ(shared->local_engine_state(), LocalEngineState::None);
  shared->model.lock()->downloading = true;
  EXPECT_EQ(shared->local_engine_state(), LocalEngineState::Downloading);
  *shared->recognizer.write() = std::make_shared<testing::NamedRecognizer>();
  // The error and the download flag are both still set; a loaded recogniser outranks them.
  EXPECT_EQ(shared->local_engine_state(), LocalEngineState::Loaded);
}

TEST_F(SharedTest, WorkerThreadCount) {
  struct Case {
    unsigned cpus;
    std::optional<uint64_t> setting;
    uint64_t want;
  };
  // Without a setting the count is half the CPUs, rounded down and held to 1 to 4: 5 gives 2, 64
  // gives 4, 0 gives 1. A setting replaces that, held to 1 to 64.
  const Case cases[] = {
      {1, {}, 1},  {3, {}, 1},  {4, {}, 2},  {5, {}, 2},     {7, {}, 3},  {9, {}, 4},
      {64, {}, 4}, {0, {}, 1},  {8, 12, 12}, {8, 0, 1},      {8, 1000000, 64},
  };
  for (const Case& c : cases) {
    platform.sysinfo.cpus = c.cpus;
    Settings s;
    s.threads = c.setting;
    auto shared = make_shared_state(s);
    EXPECT_EQ(main::worker_thread_count(*shared), c.want) << c.cpus;
  }
}

TEST_F(SharedTest, CloudUsableNeedsAccountProfileAndCloudEngine) {
  Settings s;
  s.engine = Engine::Cloud;
  EXPECT_FALSE(make_shared_state(s)->cloud_usable());
  s.me = Me{"a@example.com"};
  EXPECT_FALSE(make_shared_state(s)->cloud_usable());  // a profile without an account
  s.account = AccountSettings{"a@example.com", "t", std::nullopt};
  EXPECT_TRUE(make_shared_state(s)->cloud_usable());
  s.engine = Engine::Local;
  EXPECT_FALSE(make_shared_state(s)->cloud_usable());
}

TEST_F(SharedTest, UiLanguageFollowsTheSettingAndTheSystem) {
  platform.sysinfo.languages = {"uk-UA"};
  auto shared = make_shared_state();
  EXPECT_EQ(shared->ui_language(), UiLang::Ru);
  shared->settings.lock()->ui_lang = UiLang::En;
  EXPECT_EQ(shared->ui_language(), UiLang::En);
}

TEST_F(SharedTest, SetPhasePublishesEvenWhenUnchanged) {
  auto shared = make_shared_state();
  shared->set_phase(Phase::Loading);
  shared->set_phase(Phase::Loading);
  auto events = shell.take_events();
  ASSERT_EQ(events.size(), 2u);
  for (const auto& e : events) {
    EXPECT_EQ(e.name, "status");
    EXPECT_EQ(json::parse_strict(e.payload)->at("phase"), "loading");
  }
  EXPECT_EQ(shell.run_jobs(), 2u);  // two tray jobs
}

TEST_F(SharedTest, HotkeyIsSetOnce) {
  auto shared = make_shared_state();
  EXPECT_EQ(shared->hotkey_state(), nullptr);
  auto first = testing::hotkey_state();
  EXPECT_TRUE(shared->hotkey.set(first));
  // A refused second set must leave the first state in place, which the next check compares by
  // address.
  EXPECT_FALSE(shared->hotkey.set(testing::hotkey_state()));
  EXPECT_EQ(shared->hotkey_state(), first.get());
  EXPECT_EQ(main::current_hotkey(*shared).to_text(), "Ctrl+Alt+KeyQ");
}

}  // namespace
}  // namespace ravlen

namespace ravlen {
namespace {

// A plain TEST, because the SharedTest fixture would install a fake shell.
TEST(SharedWithoutShell, SetPhaseStoresAndPublishesNothing) {
  testing::FakePlatform platform;  // no shell installed: early start-up
  auto shared = std::make_shared<Shared>(Settings{});
  shared->set_phase(Phase::NoModel);
  EXPECT_EQ(*shared->phase.lock(), Phase::NoModel);
}

}  // namespace
}  // namespace ravlen
