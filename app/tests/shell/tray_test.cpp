// Publishing and the tray, on the shell double.
#include <gtest/gtest.h>

#include "shell/publish.h"
#include "shell/shell_fixture.h"
#include "shell/tray_images.h"
#include "shell/ui_strings.h"
#include "shell/window.h"

namespace ravlen {
namespace {

using main::choose_tray_status;
using hotkey::HotkeyStatus;

// Each test starts from a fresh shared state with the tray menu already built. A publication
// leaves its tray work in the shell's queue, so a test looks at shell.tray only after publish()
// has run that queue.
class TrayTest : public ::testing::Test, public testing::ShellFixture {
 protected:
  void SetUp() override {
    shared = make_shared_state();
    ASSERT_TRUE(main::build_tray_menu(*shared).ok());
  }
  void TearDown() override {
    // A window thread started by a test finishes before the next test.
    while (main::window_creation_running()) std::this_thread::yield();
  }
  // Publishes and runs the queued tray job.
  void publish() {
    main::publish_state(*shared);
    shell.run_jobs();
  }
  std::string en(std::string_view key) { return strings::t(UiLang::En, key); }
  // The label of the default binding, which the tray texts name while no hotkey state has been set
  // in shared->hotkey.
  static std::string altgr() { return hotkey::Hotkey::default_binding().label(UiLang::En); }
  std::shared_ptr<Shared> shared;
};

// choose_tray_status is called here with plain values, so the order of precedence can be checked
// without a shell or a shared state.
TEST(TrayStatus, TableOfStates) {
  struct Case {
    Phase phase;
    bool cloud, failed, elevated, esc, limit;
    std::string_view key;
    TrayImage image;
  };
  using P = Phase;
  using I = TrayImage;
  // A usable cloud makes NoModel and Loading read like Ready. Without it the missing or loading
  // model wins over a failed hotkey: NoModel with failed set gives tray_no_model, but the same row
  // with cloud set gives tray_hotkey_failed. A failed hotkey goes before an elevated window, and
  // esc before limit, as the Recording row with both set shows. Transcribing ignores all five
  // flags.
  const Case cases[] = {
      {P::NoModel, true, true, false, false, false, "tray_hotkey_failed", I::Ready},
      {P::Downloading, true, false, false, false, false, "tray_ready", I::Ready},
      {P::NoModel, false, true, false, false, false, "tray_no_model", I::Busy},
      {P::Loading, true, true, false, false, false, "tray_hotkey_failed", I::Ready},
      {P::Loading, true, false, false, false, false, "tray_ready", I::Ready},
      {P::Loading, false, true, false, false, false, "model_loading", I::Busy},
      {P::Ready, false, true, true, false, false, "tray_hotkey_failed", I::Ready},
      {P::Ready, false, false, true, false, false, "tray_elevated", I::Ready},
      {P::Ready, false, false, false, false, false, "tray_ready", I::Ready},
      {P::Recording, false, false, false, true, true, "esc_again", I::Recording},
      {P::HandsFree, false, false, false, false, true, "limit_soon", I::Recording},
      {P::Recording, false, false, false, false, false, "tray_recording", I::Recording},
      {P::HandsFree, false, false, false, false, false, "tray_handsfree", I::Recording},
      {P::Transcribing, true, true, true, true, true, "tray_transcribing", I::Busy},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(choose_tray_status(c.phase, c.cloud, c.failed, c.elevated, c.esc, c.limit),
              (TrayStatus{c.key, c.image}))
        << phase_name(c.phase) << " " << c.key;
  }
}

TEST_F(TrayTest, BuiltMenuAndReadyState) {
  auto& tray = *shell.tray;
  EXPECT_EQ(tray.options.id, "ravlen");
  EXPECT_EQ(tray.options.tooltip, "Amber Pelican");
  // The ids are compared in menu order, and the empty one is the entry between the status row and
  // the actions. The status row only shows text, so it is disabled.
  EXPECT_EQ(tray.ids(), (std::vector<std::string>{"status", "", "open", "problem", "report", "quit"}));
  EXPECT_FALSE(tray.menu[0].enabled);
  EXPECT_EQ(tray.text("open"), "Open Amber Pelican");

  *shared->phase.lock() = Phase::Ready;
  publish();
  // One filled text serves both the status row and the tooltip, so a change to one must reach the
  // other.
  const std::string ready = strings::fill(en("tray_ready"), "key", altgr());
  EXPECT_EQ(tray.text("status"), ready);
  EXPECT_EQ(tray.tooltip, ready);
  EXPECT_EQ(tray.icon, tray_images::ready());
  EXPECT_EQ(tray.text("quit"), "Quit Amber Pelican");
  // A publication also sends the page a status event, besides the tray job that run_jobs() carries
  // out.
  EXPECT_EQ(shell.events().back().name, "status");
}

TEST_F(TrayTest, NoModelWithTheCloudUsableShowsReady) {
  {
    // The inner block gives the settings lock back before publish(), which reads the settings
    // itself.
    auto s = shared->settings.lock();
    s->account = AccountSettings{"a@example.com", "t", std::nullopt};
    s->me = Me{"a@example.com"};
    // The phase is still NoModel below, so it is the account together with the cloud engine that
    // turns the text and the icon to ready.
    s->engine = Engine::Cloud;
  }
  *shared->phase.lock() = Phase::NoModel;
  publish();
  EXPECT_EQ(shell.tray->text("status"), strings::fill(en("tray_ready"), "key", altgr()));
  EXPECT_EQ(shell.tray->icon, tray_images::ready());
}

TEST_F(TrayTest, HotkeyProblemsAndRecordingTexts) {
  auto hotkey = testing::hotkey_state();
  ASSERT_TRUE(shared->hotkey.set(hotkey));
  // The expected texts take their key from this state's own binding and not from altgr(), since
  // the tray must name the key that is really in force.
  const hotkey::Hotkey key = hotkey::binding(*hotkey);
  *shared->phase.lock() = Phase::Ready;
  testing::set_status(*hotkey, HotkeyStatus::Kind::Failed, "hook_refused");
  publish();
  EXPECT_EQ(shell.tray->text("status"), en("tray_hotkey_failed"));
  testing::set_status(*hotkey, HotkeyStatus::Kind::Elevated);
  publish();
  EXPECT_EQ(shell.tray->text("status"), en("tray_elevated"));
  // The hotkey problem is taken back first, so the texts that follow depend on the phase alone.
  testing::set_status(*hotkey, HotkeyStatus::Kind::None);
  *shared->phase.lock() = Phase::HandsFree;
  publish();
  EXPECT_EQ(shell.tray->text("status"), strings::fill(en("tray_handsfree"), "key", key.label(UiLang::En)));
  EXPECT_EQ(shell.tray->icon, tray_images::recording());
  // Russian follows the setting at the next publication.
  shared->settings.lock()->ui_lang = UiLang::Ru;
  publish();
  EXPECT_EQ(shell.tray->text("status"),
            strings::fill(strings::t(UiLang::Ru, "tray_handsfree"), "key", key.label(UiLang::Ru)));
  // Fixed rows such as "open" are translated again too, not just the status row.
  EXPECT_EQ(shell.tray->text("open"), strings::t(UiLang::Ru, "tray_open"));
}

TEST_F(TrayTest, UpdateItemComesAndGoes) {
  *shared->update.info.lock() = UpdateInfo{"0.1.21"};
  publish();
  auto& tray = *shell.tray;
  // The update row goes in ahead of "open", and the other rows keep their order.
  EXPECT_EQ(tray.ids(), (std::vector<std::string>{"status", "", "update", "open", "problem", "report", "quit"}));
  EXPECT_EQ(tray.text("update"), "Update to version 0.1.21");
  publish();  // stays once
  // Seven is the six rows of the plain menu plus one update row; a row added at each publication
  // would make it eight.
  EXPECT_EQ(tray.ids().size(), 7u);
  *shared->update.info.lock() = std::nullopt;
  // With the record gone the row is taken out again, and the menu is the one that was first built.
  publish();
  EXPECT_EQ(tray.ids(), (std::vector<std::string>{"status", "", "open", "problem", "report", "quit"}));
}

TEST_F(TrayTest, StaleOrMissingIconIsRebuiltWithTheCurrentTexts) {
  shell.tray->stale = true;
  *shared->phase.lock() = Phase::Transcribing;
  publish();
  // The first build is the one in SetUp, the second replaces the stale icon. The old tray is
  // removed by its id, so two icons never stand side by side.
  EXPECT_EQ(shell.trays_built, 2);
  EXPECT_EQ(shell.removed_trays, (std::vector<std::string>{"ravlen"}));
  EXPECT_EQ(log_count("ravlen: tray icon missing or stale, recreating"), 1u);
  // The new tray shows the state of the publication that found the old one stale, with no second
  // publish() needed.
  EXPECT_EQ(shell.tray->text("status"), en("tray_transcribing"));
  EXPECT_EQ(shell.tray->icon, tray_images::busy());

  // No tray at all (the first build failed): the next job builds it; a failed
  // build is dropped quietly and tried again later.
  *shared->tray.lock() = std::nullopt;
  shell.tray_build_fails = true;
  publish();
  EXPECT_FALSE(shared->tray.lock()->has_value());
  shell.tray_build_fails = false;
  publish();
  EXPECT_TRUE(shared->tray.lock()->has_value());
  // Builds so far: SetUp, the stale icon and this last one. The refused build is not counted.
  EXPECT_EQ(shell.trays_built, 3);
}

TEST_F(TrayTest, StatusIsSentEvenWhenTheLoopHasEnded) {
  shell.loop_ended = false;
  // emit_status goes no further than the page event: the partial words travel as a field of its
  // JSON payload, and no tray job is queued.
  main::emit_status(*shared, "partial words");
  auto events = shell.take_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(json::parse_strict(events[0].payload)->at("partial"), "partial words");
  EXPECT_EQ(shell.run_jobs(), 0u);  // the tray is left alone
}

TEST_F(TrayTest, MenuActions) {
  // The click returns while the window may still be in the making on its own thread, hence the
  // wait before anything is counted.
  shell.tray->click("open");
  while (main::window_creation_running()) std::this_thread::yield();
  EXPECT_EQ(shell.windows_built, 1);
  EXPECT_TRUE(logged("ravlen: window main built"));

  // Two quick clicks on "report": one worker.
  std::atomic<int> runs{0};
  // The worker double lowers diag_sending as its last step, so when the wait below ends, both the
  // count and the note are in place. That wait also relies on the click having raised the flag
  // before it returns.
  main::set_manual_report_worker([&](std::shared_ptr<Shared> s) {
    ++runs;
    *s->diag->diag_note.lock() = DiagNote{"sent", "r-9"};
    s->diag->diag_sending = false;
  });
  shared->diag->diag_sending = true;  // a report on its way
  shell.tray->click("report");
  // The flag was already up, so the click started no worker.
  EXPECT_EQ(runs.load(), 0);
  shared->diag->diag_sending = false;
  shell.tray->click("report");
  while (shared->diag->diag_sending.load()) std::this_thread::yield();
  EXPECT_EQ(runs.load(), 1);
  // The double holds a reference to the local counter, so it has to be taken out before the test
  // returns.
  main::set_manual_report_worker(nullptr);

  // The problem form keeps the outcome of a report on its way.
  *shared->diag->problem_note.lock() = ProblemNote{"a@example.com", std::nullopt, "failed"};
  shared->diag->problem_sending = true;
  shell.tray->click("problem");
  EXPECT_TRUE(shared->diag->problem_open.load());
  EXPECT_TRUE(shared->diag->problem_note.lock()->has_value());
  shared->diag->problem_sending = false;
  // With nothing on its way, opening the form again drops the old note, so the user starts with an
  // empty outcome.
  shell.tray->click("problem");
  EXPECT_FALSE(shared->diag->problem_note.lock()->has_value());

  shell.tray->click("quit");
  EXPECT_EQ(shell.exit_code, 0);
}

}  // namespace
}  // namespace ravlen
