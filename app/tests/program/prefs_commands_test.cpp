// The preference and dictation-key commands through the dispatch: what each
// stores in settings.json, what the status then shows, and what else it sets
// off (window title, preview sound, start at login, the hotkey module).
#include <gtest/gtest.h>

#include "shell/app_context.h"
#include "program/autostart.h"
#include "program/commands.h"
#include "shell/page_host.h"
#include "program/command_fixture.h"
#include "shell/publish.h"
#include "program/run_events.h"
#include "shell/ui_strings.h"

namespace ravlen::main {
namespace {

using json::Json;

// Drives commands through call() against a fake shell and platform, then reads the outcome back
// from several places: the settings file, the status snapshot, the queued shell events, the log
// and the clips sent for playback. Reading events empties the queue, so a check for one "status"
// covers just the steps since the last read. The state in shared lasts for a whole test, so rows
// of a table build on what earlier rows stored. No hotkey state exists until start_hooks() puts
// one in shared, which lets the same key commands be tested with and without running hooks.
struct PrefsCommandsTest : ::testing::Test, testing::CommandFixture {
  // The installer is set through a free function and so outlives a test. One test installs a
  // lambda that captures its locals by reference, and clearing it here keeps later tests from
  // calling into a dead stack frame, even when an assertion ended the test early.
  ~PrefsCommandsTest() override { set_update_installer(nullptr); }

  // Puts a window straight into the fake shell instead of having the program build one. The title
  // "before" is a marker: if it is gone after a command, the command wrote the title.
  void open_main_window() {
    testing::FakeShell::FakeWindow w;
    w.title = "before";
    shell.set_window("main", w);
  }
  // Needs an open "main" window, since value() is called on an empty result otherwise.
  std::string title() { return shell.window("main").value().title; }
  // The state starts with the binding Ctrl+Alt+KeyQ, which differs from the default AltGr, so a
  // test can tell an untouched binding from a reset one. The returned reference points into
  // shared.
  hotkey::HotkeyState& start_hooks() {
    shared->hotkey.set(testing::hotkey_state());
    return *shared->hotkey_state();
  }
};

TEST_F(PrefsCommandsTest, SettingsCommandsStoreTheValueAndPublishIt) {
  struct Case {
    std::string command;
    Json args;
    std::string key;  // in settings.json
    Json stored;
    std::string field;  // in the status
    Json shown;
  };
  // Expected values can differ from the arguments. The second row passes the size as an object,
  // {"small": null}, and plain "small" is stored. Turning diag_auto off is checked through
  // diag_asked becoming true and diag_ask becoming false.
  const Case cases[] = {
      {"set_text_size", {{"size", "xlarge"}}, "text_size", "xlarge", "text_size", "xlarge"},
      {"set_text_size", {{"size", {{"small", nullptr}}}}, "text_size", "small", "text_size", "small"},
      {"set_engine", {{"engine", "cloud"}}, "engine", "local", "engine", "local"},  // signed out
      {"set_diag_auto", {{"on", false}}, "diag_asked", true, "diag_ask", false},
      {"set_diag_auto", {{"on", true}}, "diag_auto", true, "diag_auto", true},
      {"set_sound_set", {{"set", "off"}}, "sound_set", "off", "sound_set", "off"},
      {"set_language", {{"lang", "en"}}, "ui_lang", "en", "lang_choice", "en"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args.dump());
    EXPECT_EQ(call(c.command, c.args), resolved(nullptr));
    EXPECT_EQ(settings_file()[c.key], c.stored);
    EXPECT_EQ(snapshot()[c.field], c.shown);
    // The status event carries the change.
    auto events = shell.take_events();
    // Exactly one event per command: a second publish would fail here. It is an ASSERT because the
    // next lines index events[0].
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "status");
    EXPECT_EQ(Json::parse(events[0].payload)[c.field], c.shown);
  }
  // Setting diag_auto to false also marks the question as answered.
  EXPECT_EQ(call("set_diag_auto", {{"on", false}}), resolved(nullptr));
  // The table's last set_diag_auto row left the value true, so false here proves that the call
  // above changed it.
  EXPECT_EQ(settings_file()["diag_auto"], false);
  EXPECT_EQ(settings_file()["diag_asked"], true);
  // The sound set "off" played nothing.
  EXPECT_TRUE(sent_clips().empty());
}

TEST_F(PrefsCommandsTest, AFailedSaveStillResolvesAndKeepsTheValueInMemory) {
  // The settings folder cannot be made: a file stands where its parent should be.
  ASSERT_TRUE(files::write_atomic(platform.dir / "not-a-folder", "x").ok());
  platform.folders.config = platform.dir / "not-a-folder" / "Amber Pelican";
  EXPECT_EQ(call("set_text_size", {{"size", "large"}}), resolved(nullptr));
  EXPECT_EQ(shared->settings.lock()->text_size, TextSize::Large);
  EXPECT_EQ(snapshot()["text_size"], "large");
  EXPECT_EQ(event_names(), std::vector<std::string>{"status"});
  // The path can still be computed although nothing can be created there. exists() reports false,
  // not an error, when a parent in the path is a regular file.
  EXPECT_FALSE(std::filesystem::exists(*Settings::path()));
}

TEST_F(PrefsCommandsTest, TheCloudEngineNeedsAnAccountWithItsProfile) {
  struct Case {
    bool account, me;
    std::string asked, stored;
  };
  // Having just one of account and profile is not enough: rows two and three each supply one and
  // still end up "local". The last row starts from the "cloud" stored by the row before it, so it
  // also shows the switch back.
  const Case cases[] = {
      {false, false, "cloud", "local"},
      {true, false, "cloud", "local"},
      {false, true, "cloud", "local"},
      {true, true, "cloud", "cloud"},
      {true, true, "local", "local"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("account {} me {} asked {}", c.account, c.me, c.asked));
    {
      // The lock guard lives only in this block. It must be released before call() runs the
      // command, which works on the same settings.
      auto s = shared->settings.lock();
      s->account = c.account ? std::optional(AccountSettings{"anna@example.com", "refresh", std::nullopt})
                             : std::nullopt;
      s->me = c.me ? std::optional(Me{"anna@example.com"}) : std::nullopt;
    }
    EXPECT_EQ(call("set_engine", {{"engine", c.asked}}), resolved(nullptr));
    // The refused choice is replaced, not reported: the command resolves as usual, and both the
    // file and the memory hold the engine that was really chosen.
    EXPECT_EQ(settings_file()["engine"], c.stored);
    EXPECT_EQ(engine_name(shared->settings.lock()->engine), c.stored);
  }
}

TEST_F(PrefsCommandsTest, ASoundSetPlaysItsStartCueOnce) {
  EXPECT_EQ(call("set_sound_set", {{"set", "bell"}}), resolved(nullptr));
  std::vector<sound::CueClip> clips = sent_clips();
  ASSERT_EQ(clips.size(), 1u);
  EXPECT_EQ(clips[0].rate, 22'050u);
  EXPECT_EQ(clips[0].kind, sound::ClipKind::Cue);
  // Compares the decoded samples themselves, so playing another cue or another set's start sound
  // would fail even with the same rate and kind.
  EXPECT_EQ(*clips[0].samples, sound::pcm16_to_float(sound::clip_bytes(SoundSet::Bell, sound::SoundCue::Start)));
  EXPECT_EQ(log_count("ravlen: sound Start (Bell)"), 1u);
  EXPECT_EQ(settings_file()["sound_set"], "bell");
}

TEST_F(PrefsCommandsTest, LanguageRetitlesAnOpenWindowOnly) {
  // Closed to the tray: only the setting and the status change.
  EXPECT_EQ(call("set_language", {{"lang", "ru"}}), resolved(nullptr));
  EXPECT_FALSE(shell.window("main"));
  // Changing the language must not build a window just to give it a title.
  EXPECT_EQ(shell.windows_built, 0);
  EXPECT_EQ(snapshot()["lang"], "ru");
  EXPECT_EQ(settings_file()["ui_lang"], "ru");

  struct Case {
    std::string lang;
    std::vector<std::string> system;
    UiLang shown;
  };
  // An explicit choice beats the system list: "en" stays English on a ru-RU system. With "system"
  // the order of the list counts: uk-UA ahead of en-US gives Russian.
  const Case cases[] = {
      {"en", {"ru-RU"}, UiLang::En},
      {"system", {"uk-UA", "en-US"}, UiLang::Ru},  // Ukrainian reads Russian
      {"system", {"de-DE", "en-GB"}, UiLang::En},
      {"ru", {"en-US"}, UiLang::Ru},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lang + " " + c.system.front());
    platform.sysinfo.languages = c.system;
    // Resets the title to "before" for each row, so the title check cannot pass on what the
    // previous row left behind.
    open_main_window();
    EXPECT_EQ(call("set_language", {{"lang", c.lang}}), resolved(nullptr));
    EXPECT_EQ(title(), strings::t(c.shown, "title_main"));
    Json status = snapshot();
    EXPECT_EQ(status["lang"], c.shown == UiLang::Ru ? "ru" : "en");
    // lang_choice keeps the choice as made, "system" included, while lang holds the language it
    // resolved to.
    EXPECT_EQ(status["lang_choice"], c.lang);
    EXPECT_EQ(status["strings"]["key_reject_esc"], strings::t(c.shown, "key_reject_esc"));
  }
  // Guards the checks in the loop: if both languages had the same text for this key, they could
  // not tell which one was shown.
  EXPECT_NE(strings::t(UiLang::Ru, "key_reject_esc"), strings::t(UiLang::En, "key_reject_esc"));
}

TEST_F(PrefsCommandsTest, StartAtLoginWritesAndRemovesTheAutostartEntry) {
  const std::filesystem::path entry = autostart_entry_path().value();
  EXPECT_EQ(call("set_autostart", {{"on", true}}), resolved(nullptr));
  EXPECT_TRUE(std::filesystem::exists(entry));
  // The entry has to pass --autostart, the flag that marks a start made at login.
  EXPECT_NE(files::read_file(entry, 1 << 24).value().find("--autostart"), std::string::npos);
  EXPECT_EQ(settings_file()["autostart"], true);
  EXPECT_EQ(snapshot()["autostart"], true);

  EXPECT_EQ(call("set_autostart", {{"on", false}}), resolved(nullptr));
  EXPECT_FALSE(std::filesystem::exists(entry));
  EXPECT_EQ(settings_file()["autostart"], false);
  EXPECT_EQ(snapshot()["autostart"], false);
}

TEST_F(PrefsCommandsTest, MacOpenAndUpdateInstallChangeNothingHere) {
  // Raw file contents are kept, so the comparison at the end also notices a change in layout or an
  // added key.
  const std::string before = settings_bytes();
  EXPECT_EQ(call("mac_open", {{"what", "accessibility"}}), resolved(nullptr));
  EXPECT_EQ(call("update_install"), resolved(nullptr));
  EXPECT_EQ(log_count("ravlen: update failed: no update"), 1u);

  int installs = 0;
  set_update_installer([&](std::shared_ptr<Shared> s) {
    EXPECT_EQ(s, shared);
    ++installs;
  });
  EXPECT_EQ(call("update_install"), resolved(nullptr));
  EXPECT_EQ(installs, 1);
  // Still 1, from the call made before an installer was set: with one in place the command runs it
  // and does not log the failure.
  EXPECT_EQ(log_count("ravlen: update failed: no update"), 1u);
  EXPECT_EQ(settings_bytes(), before);
  EXPECT_TRUE(shell.take_events().empty());  // nothing published
}

TEST_F(PrefsCommandsTest, DictationKeyBeforeTheHooksRunIsOnlyStored) {
  EXPECT_EQ(call("hotkey_capture"), resolved(nullptr));
  // With no hooks there is nothing to record a key, so the command resolves and publishes a
  // status, but capturing stays false.
  EXPECT_EQ(snapshot()["hotkey_capturing"], false);
  EXPECT_EQ(event_names(), std::vector<std::string>{"status"});
  EXPECT_EQ(call("hotkey_cancel"), resolved(nullptr));
  EXPECT_EQ(event_names(), std::vector<std::string>{"status"});

  EXPECT_EQ(call("hotkey_set", {{"text", "Ctrl+Shift+KeyD"}}), resolved(nullptr));
  EXPECT_EQ(settings_file()["hotkey"], "Ctrl+Shift+KeyD");
  EXPECT_EQ(snapshot()["hotkey_text"], "Ctrl+Shift+KeyD");
  EXPECT_EQ(log_count("ravlen: hotkey set to Ctrl+Shift+KeyD"), 1u);
  EXPECT_EQ(event_names(), std::vector<std::string>{"status"});

  EXPECT_EQ(call("hotkey_reset"), resolved(nullptr));
  // The default is represented by null in the settings, while the log names the actual key, AltGr.
  EXPECT_EQ(settings_file()["hotkey"], nullptr);
  EXPECT_EQ(snapshot()["hotkey_default"], true);
  EXPECT_EQ(log_count("ravlen: hotkey set to AltGr"), 1u);
}

TEST_F(PrefsCommandsTest, DictationKeyWithTheHooksRunning) {
  hotkey::HotkeyState& hooks = start_hooks();

  EXPECT_EQ(call("hotkey_capture"), resolved(nullptr));
  EXPECT_TRUE(hotkey::is_capturing(hooks));
  EXPECT_EQ(snapshot()["hotkey_capturing"], true);
  EXPECT_EQ(event_names(), std::vector<std::string>{"status"});
  EXPECT_EQ(call("hotkey_cancel"), resolved(nullptr));
  EXPECT_FALSE(hotkey::is_capturing(hooks));
  EXPECT_EQ(hotkey::binding(hooks).to_text(), "Ctrl+Alt+KeyQ");  // the binding stays
  EXPECT_EQ(event_names(), std::vector<std::string>{"status"});

  // Setting a key ends a capture and hands the key to the hooks, with the
  // matcher's held keys forgotten.
  struct Case {
    std::string text;
    Json stored;
    std::string logged;
  };
  const Case cases[] = {
      {"Ctrl+Shift+KeyD", "Ctrl+Shift+KeyD", "ravlen: hotkey set to Ctrl+Shift+KeyD"},
      {"Shift+KeyA", "Shift+KeyA", "ravlen: hotkey set to Shift+KeyA"},  // confirmed on the page
      {"AltGr", nullptr, "ravlen: hotkey set to AltGr"},                // the default is never written
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    (void)hotkey::on_key_event(hooks, hotkey::Key::ShiftLeft, true, [](const hotkey::HotkeyNotice&) {});
    // The ShiftLeft press above has no release, so it stays held. Without this check, the later
    // test for an empty held set could pass without anything having been cleared.
    ASSERT_FALSE(hooks.matcher.lock()->held.empty());
    // Starts the capture directly and not through hotkey_capture, whose own status event would add
    // to the one expected from hotkey_set.
    hotkey::begin_capture(hooks);
    EXPECT_EQ(call("hotkey_set", {{"text", c.text}}), resolved(nullptr));
    EXPECT_FALSE(hotkey::is_capturing(hooks));
    EXPECT_EQ(hotkey::binding(hooks), *hotkey::Hotkey::parse(c.text));
    EXPECT_TRUE(hooks.matcher.lock()->held.empty());
    EXPECT_EQ(settings_file()["hotkey"], c.stored);
    EXPECT_EQ(log_count(c.logged), 1u);
    EXPECT_EQ(snapshot()["hotkey_text"], c.text);
    EXPECT_EQ(event_names(), std::vector<std::string>{"status"});
  }

  // Back to the default while capturing.
  ASSERT_EQ(call("hotkey_set", {{"text", "Ctrl+Shift+KeyD"}}), resolved(nullptr));
  EXPECT_EQ(call("hotkey_capture"), resolved(nullptr));
  EXPECT_EQ(call("hotkey_reset"), resolved(nullptr));
  EXPECT_FALSE(hotkey::is_capturing(hooks));
  EXPECT_EQ(hotkey::binding(hooks), hotkey::Hotkey::default_binding());
  EXPECT_EQ(settings_file()["hotkey"], nullptr);
  // The log is kept for the whole test: one line came from the "AltGr" row of the table and the
  // second from this reset.
  EXPECT_EQ(log_count("ravlen: hotkey set to AltGr"), 2u);
  EXPECT_EQ(snapshot()["hotkey_default"], true);
}

TEST_F(PrefsCommandsTest, ClosingTheWindowEndsAKeyRecording) {
  hotkey::HotkeyState& hooks = start_hooks();
  const AssetTable assets({}, {}, {});
  const AppContext context = build_app_context(assets);
  // The close callback has to be attached before the window is closed, as it is what carries the
  // label to on_window_closed(). Page messages are ignored, so no hotkey_cancel can arrive that
  // way.
  attach_page(
      shell, context, [](const std::string&, const std::string&, const std::string&, platform::InvokeReplyPtr) {},
      [this](const std::string& label) { on_window_closed(*shared, label); });
  open_main_window();
  EXPECT_EQ(call("hotkey_capture"), resolved(nullptr));
  // Drops the status published by hotkey_capture, so that the one found after closing comes from
  // the close itself.
  shell.take_events();

  // The page went with its window before it could send hotkey_cancel.
  shell.close_window("main");
  EXPECT_FALSE(hotkey::is_capturing(hooks));
  EXPECT_EQ(event_names(), std::vector<std::string>{"status"});
  EXPECT_EQ(snapshot()["hotkey_capturing"], false);
  EXPECT_EQ(hotkey::binding(hooks).to_text(), "Ctrl+Alt+KeyQ");

  // Another label is no window of ours.
  hotkey::begin_capture(hooks);
  on_window_closed(*shared, "elsewhere");
  EXPECT_TRUE(hotkey::is_capturing(hooks));
  // begin_capture() publishes nothing by itself, so the empty queue shows that the unknown label
  // caused no status either.
  EXPECT_TRUE(shell.take_events().empty());
}

}  // namespace
}  // namespace ravlen::main
