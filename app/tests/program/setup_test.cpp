// The setup step on the shell double: window or tray only, start at login,
// the history repaired, the resumed download, the dictation key, and the
// tray's later publications on the fake clock.
#include "program/setup.h"

#include <gtest/gtest.h>

#include "history/history.h"
#include "ravlen/files.h"
#include "recognition/model_fixture.h"
#include "program/autostart.h"
#include "shell/shell_fixture.h"
#include "shell/window.h"

namespace ravlen::main {
namespace {

namespace fs = std::filesystem;

enum class ModelOnDisk { None, Complete, Partial };

// The table fills these fields by position and leaves trailing ones to their defaults, so a field
// added or moved in the middle shifts the meaning of each row.
struct Row {
  std::string what;
  // Three states: nullopt means the user has never had a setting, which setup turns into on; false
  // and true are kept as they are.
  std::optional<bool> autostart;
  std::vector<std::string> args;  // after the program path
  ModelOnDisk model = ModelOnDisk::None;
  bool signed_in = false;      // account and cached profile
  Engine engine = Engine::Cloud;
  bool recovered = false;      // a dictation a crash left recording
  // Expected:
  bool window = true;
  std::vector<std::string> lines;      // log lines that must appear
  std::vector<std::string> absent;     // log lines that must not
  bool retries = false;                // ravlen-tray-retry runs
};

struct SetupTest : ::testing::Test, testing::ShellFixture {};

// Counts without draining, so two calls can be compared to see what was published between them.
size_t status_events(testing::FakeShell& shell) {
  size_t n = 0;
  for (const auto& e : shell.events()) n += e.name == "status";
  return n;
}

TEST_F(SetupTest, Table) {
  const std::string kLogin = "ravlen: started at login";
  // A login start stays in the tray when there is something to dictate with: a complete model, or
  // a signed-in account with the cloud engine. An account with the local engine and no model is
  // not enough. A recovered dictation opens the window even though the tray-only line is logged.
  // The switch is matched by exact case, at any position after the program path.
  const Row rows[] = {
      {"first start ever", std::nullopt, {}, ModelOnDisk::None, false, Engine::Cloud, false, true,
       {"ravlen: start at login on"}, {kLogin, "resuming"}},
      {"autostart off is applied again", false, {}, ModelOnDisk::Complete, false, Engine::Cloud, false, true,
       {"ravlen: start at login off"}, {kLogin}},
      {"autostart on leaves the entry alone", true, {}, ModelOnDisk::None, false, Engine::Cloud, false, true, {},
       {"ravlen: start at login"}},
      {"login start with the model", true, {"--autostart"}, ModelOnDisk::Complete, false, Engine::Cloud, false,
       false, {"ravlen: started at login: tray only"}, {}, true},
      {"login start, the switch anywhere", true, {"x", "--autostart"}, ModelOnDisk::Complete, false, Engine::Local,
       false, false, {"ravlen: started at login: tray only"}, {}, true},
      {"login start with a dictation to recover", true, {"--autostart"}, ModelOnDisk::Complete, false,
       Engine::Cloud, true, true,
       {"ravlen: started at login: tray only", "ravlen: history: 1 interrupted dictation(s) found"}, {}, true},
      {"login start with the cloud", true, {"--autostart"}, ModelOnDisk::None, true, Engine::Cloud, false, false,
       {"ravlen: started at login: tray only"}, {}, true},
      {"login start signed in, local engine", true, {"--autostart"}, ModelOnDisk::None, true, Engine::Local, false,
       true, {"ravlen: started at login, nothing to dictate with yet: window"}, {}, true},
      {"login start, nothing at all", true, {"--autostart"}, ModelOnDisk::None, false, Engine::Cloud, false, true,
       {"ravlen: started at login, nothing to dictate with yet: window"}, {}, true},
      {"the switch in another case", true, {"--Autostart"}, ModelOnDisk::Complete, false, Engine::Cloud, false,
       true, {}, {kLogin}},
      {"a download to resume", true, {}, ModelOnDisk::Partial, false, Engine::Cloud, false, true,
       {"ravlen: resuming the interrupted model download"}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // These hide the fixture's own platform and shell, so windows, tray counts and saved settings
    // do not carry over from one row to the next.
    testing::FakePlatform platform;
    testing::FakeShell shell;
    platform::ScopedService<platform::Shell> shell_slot(shell);
    FakeClock clock;
    ScopedClock scoped_clock(clock);
    // The log is shared by all rows; a line left by an earlier one would satisfy or break this
    // row's checks.
    applog::clear_for_tests();
    testing::TestModel model({{"encoder.bin", "encoder bytes"}, {"tokens.txt", "a b c"}});
    if (row.model == ModelOnDisk::Complete) model.install();
    if (row.model == ModelOnDisk::Partial) model.install_part(0, 4);

    Settings settings;
    settings.autostart = row.autostart;
    settings.engine = row.engine;
    if (row.signed_in) {
      settings.account = AccountSettings{"a@b.cd", "token", std::nullopt};
      settings.me = Me{"a@b.cd"};
    }
    history::HistoryStore store(*platform.folders.data / "Recordings");
    // The recording is dropped at the end of this block without being finished, which leaves on
    // disk what a crash would leave.
    if (row.recovered) {
      auto rec = store.start_recording(1'700'000'000'000);
      ASSERT_TRUE(rec);
      rec->append_samples(std::vector<float>(1600, 0.25f));
    }
    auto shared = std::make_shared<Shared>(settings, nullptr, sound::SoundSender{}, store);
    const auto entry = autostart_entry_path().value();
    // Comparing the optional with false is true for a stored false alone, not for nullopt. The
    // file written here gives setup something to remove, so the later check that it is gone means
    // something.
    if (row.autostart == false) {
      fs::create_directories(entry.parent_path());
      testing::TestModel::write(entry, "left by the user");
    }

    int loads = 0, resumes = 0;
    std::optional<bool> started_signed_in;
    std::optional<hotkey::Hotkey> armed;
    SetupWorkers workers;
    workers.load_model = [&](const std::shared_ptr<Shared>&) { ++loads; };
    workers.resume_download = [&](const std::shared_ptr<Shared>&) { ++resumes; };
    workers.start = [&](const std::shared_ptr<Shared>&, bool signed_in) {
      started_signed_in = signed_in;
      return Sender<DictationEvent>();
    };
    workers.arm_hotkey = [&](const std::shared_ptr<Shared>&, const hotkey::Hotkey& key, Sender<DictationEvent>) {
      armed = key;
    };

    std::vector<std::string> args{"/opt/amber-pelican/amber-pelican"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    // The window is made on another thread, so the loop below waits for it to finish; the checks
    // would otherwise read the shell too early.
    setup(shared, args, workers);
    while (window_creation_running()) std::this_thread::yield();

    EXPECT_EQ(shell.window("main").has_value(), row.window);
    EXPECT_EQ(shell.trays_built, 1);
    for (const std::string& line : row.lines) EXPECT_TRUE(logged(line)) << line;
    for (const std::string& line : row.absent) EXPECT_FALSE(logged(line)) << line;
    // Loading needs a complete model and resuming a partial one; with none on disk neither worker
    // is called.
    EXPECT_EQ(loads, row.model == ModelOnDisk::Complete ? 1 : 0);
    EXPECT_EQ(resumes, row.model == ModelOnDisk::Partial ? 1 : 0);
    // An optional that was never set equals neither bool, so this also proves that the dictation
    // worker was started. The same holds for the armed key below.
    EXPECT_EQ(started_signed_in, row.signed_in);
    EXPECT_EQ(armed, hotkey::Hotkey::default_binding());
    EXPECT_TRUE(logged("ravlen: hotkey AltGr"));
    EXPECT_EQ(shared->model.lock()->present, row.model == ModelOnDisk::Complete);
    if (row.model != ModelOnDisk::Complete) {
      EXPECT_EQ(*shared->phase.lock(), Phase::NoModel);
    }
    EXPECT_EQ(shared->recovered.lock()->size(), row.recovered ? 1u : 0u);

    // Start at login: unset becomes on (saved), off removes the entry.
    EXPECT_EQ(shared->settings.lock()->autostart, row.autostart.value_or(true));
    if (!row.autostart) {
      // Read back from disk, which shows that the default was saved and not just set in memory.
      EXPECT_EQ(Settings::load().autostart, true);
      EXPECT_TRUE(fs::exists(entry));
    }
    if (row.autostart.has_value()) {
      EXPECT_FALSE(fs::exists(entry)) << "off removes it, on leaves it as it is (here: absent)";
    }

    // The first publication, then three more 5, 15 and 30 s after a login start.
    const size_t after_setup = status_events(shell);
    EXPECT_GE(after_setup, 1u);
    if (row.retries) {
      // The pauses add up to 5, 15 and 30 s. Each round waits until the retry thread sleeps, or
      // the advance would pass before its deadline was set, and then expects exactly one more
      // publication.
      for (Duration pause : {Duration(5s), Duration(10s), Duration(15s)}) {
        ASSERT_TRUE(clock.wait_for_sleepers(1));
        const size_t before = status_events(shell);
        clock.advance(pause);
        testing::eventually([&] { return status_events(shell) > before; });
        EXPECT_EQ(status_events(shell), before + 1);
      }
    } else {
      // A start that is not at login leaves no thread sleeping on the clock, so no retry is
      // pending.
      EXPECT_EQ(clock.sleepers(), 0);
    }
  }
}

TEST_F(SetupTest, AStoredKeyThatNamesNoKeyArmsAltGrAndStaysInTheFile) {
  FakeClock clock;
  ScopedClock scoped_clock(clock);
  testing::TestModel model({{"encoder.bin", "x"}});
  Settings settings;
  settings.autostart = true;
  // No such modifier is known, so parsing fails. The fallback must affect the armed key alone and
  // never overwrite what the user stored.
  settings.hotkey = "Hyper+KeyD";
  // Saved beforehand so that the last check has a file to read, and would notice if setup wrote
  // the fallback into it.
  settings.save();
  auto shared = make_shared_state(settings);
  std::optional<hotkey::Hotkey> armed;
  // Filled by position: load, resume, start, arm. The first two do nothing, the third returns an
  // unconnected sender, and the last notes the key.
  SetupWorkers workers{[](auto&) {}, [](auto&) {},
                       [](auto&, bool) { return Sender<DictationEvent>(); },
                       [&](auto&, const hotkey::Hotkey& key, auto) { armed = key; }};
  setup(shared, {"amber-pelican"}, workers);
  EXPECT_EQ(armed, hotkey::Hotkey::default_binding());
  EXPECT_TRUE(logged("ravlen: hotkey AltGr"));
  EXPECT_EQ(shared->settings.lock()->hotkey, "Hyper+KeyD");
  EXPECT_EQ(Settings::load().hotkey, "Hyper+KeyD");
}

}  // namespace
}  // namespace ravlen::main
