// The status snapshot against golden JSON files (its "strings" member is
// checked on its own: its member order is not fixed).
#include "shell/status_snapshot.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "ravlen/files.h"
#include "shell/shell_fixture.h"

namespace ravlen {
namespace {

using hotkey::HotkeyStatus;

class StatusSnapshotTest : public ::testing::Test, public testing::ShellFixture {
 protected:
  // Compares the snapshot (without "strings") with golden/<name>.json;
  // RAVLEN_UPDATE_GOLDEN=1 rewrites the file instead.
  void expect_golden(const StatusSnapshot& s, const std::string& name) {
    // The checks on the member count and on "strings" come before the update branch, so they also
    // apply while golden files are being rewritten. A failed ASSERT leaves this helper only; the
    // calling test goes on.
    json::Json j = s.to_json();
    ASSERT_EQ(j.size(), 42u);
    // The equal count is needed beside the loop: the loop visits only keys that are present, so it
    // would not notice one missing from the snapshot.
    EXPECT_EQ(j["strings"].size(), strings::language_map(s.lang).size());
    for (const auto& [key, text] : j["strings"].items())
      EXPECT_EQ(text, strings::t(s.lang, key)) << key;
    // The member is replaced, not removed, so the golden text and the key comparison below still
    // cover its presence.
    j["strings"] = "(the whole map of the language)";
    std::string path = std::string(RAVLEN_GOLDEN_DIR) + "/" + name + ".json";
    std::string text = json::dump_pretty(j) + "\n";
    // Only the exact value "1" rewrites; "0" or "true" compares as usual. A rewriting run returns
    // before the comparison, so it says nothing about whether the output had changed.
    if (const char* u = std::getenv("RAVLEN_UPDATE_GOLDEN"); u && std::string(u) == "1") {
      std::ofstream(path, std::ios::binary) << text;
      return;
    }
    auto golden = files::read_file(path, 1 << 24);
    ASSERT_TRUE(golden.ok()) << path;
    // EXPECT, not ASSERT: a difference in the text still lets the check of the compact form run.
    EXPECT_EQ(text, *golden) << name;
    // The compact form carries the same members in the same order.
    auto reparsed = json::parse_strict(s.serialize());
    ASSERT_TRUE(reparsed.ok());
    // Vectors keep the order in which the members come, so two swapped members fail even though
    // the sets of names are equal.
    std::vector<std::string> keys;
    for (const auto& [k, v] : reparsed->items()) keys.push_back(k);
    std::vector<std::string> golden_keys;
    for (const auto& [k, v] : j.items()) golden_keys.push_back(k);
    EXPECT_EQ(keys, golden_keys);
  }

  // The account is set in both variants; only `me` depends on with_profile. That separates having
  // signed in from having the profile.
  static Settings signed_in(bool with_profile, Engine engine) {
    Settings s;
    s.account = AccountSettings{"user@example.com", "token", std::nullopt};
    if (with_profile) s.me = Me{"user@example.com"};
    s.engine = engine;
    return s;
  }
};

TEST_F(StatusSnapshotTest, FreshStateBeforeTheHotkeyModuleStarts) {
  auto shared = make_shared_state();
  expect_golden(shared->status_snapshot(), "status_fresh");
}

TEST_F(StatusSnapshotTest, NotSignedInWithTheCloudSettingUsesTheLocalModel) {
  Settings s;
  s.engine = Engine::Cloud;
  s.hotkey = "AltGr";
  auto shared = make_shared_state(s);
  *shared->recognizer.write() = std::make_shared<testing::NamedRecognizer>();
  *shared->phase.lock() = Phase::Ready;
  shared->model.lock()->present = true;
  *shared->last_text.lock() = "Hello \"world\"\n";
  // The quotes and the line break in the last text make this golden file cover JSON escaping as
  // well.
  expect_golden(shared->status_snapshot(), "status_local_ready");
}

TEST_F(StatusSnapshotTest, SignedInWithoutAProfile) {
  auto shared = make_shared_state(signed_in(false, Engine::Cloud));
  expect_golden(shared->status_snapshot(), "status_signed_in_no_profile");
}

TEST_F(StatusSnapshotTest, SignedInWithAProfileAndTheCloudEngine) {
  auto shared = make_shared_state(signed_in(true, Engine::Cloud));
  *shared->recognizer.write() = std::make_shared<testing::NamedRecognizer>();
  *shared->partial.lock() = "live text";
  auto snapshot = shared->status_snapshot();
  expect_golden(snapshot, "status_cloud_ready");

  // Same account and profile, with only the engine setting changed: the cloud stays on offer but
  // does not count as ready.
  auto local = make_shared_state(signed_in(true, Engine::Local));
  *local->recognizer.write() = std::make_shared<testing::NamedRecognizer>();
  auto j = local->status_snapshot().to_json();
  EXPECT_EQ(j["engine"], "local");
  EXPECT_EQ(j["cloud_offered"], true);
  EXPECT_EQ(j["cloud_ready"], false);
  EXPECT_EQ(j["backend"], "parakeet-local");
}

TEST_F(StatusSnapshotTest, RussianWithAFailedKeyListenerAndEverythingSet) {
  // The language choice is left at the system's. German has no texts here, so the second tag
  // decides and the snapshot comes out in Russian.
  platform.sysinfo.languages = {"de-DE", "ru-RU"};
  Settings s;
  s.autostart = false;
  s.history_days = std::nullopt;
  s.diag_asked = true;
  s.diag_auto = true;
  s.sound_set = SoundSet::UltraMinimal;
  s.text_size = TextSize::XLarge;
  auto shared = make_shared_state(s);
  auto hotkey = testing::hotkey_state();
  // The failure is set before the capture begins, so the snapshot has to carry a failed listener
  // and a running capture at once.
  testing::set_status(*hotkey, HotkeyStatus::Kind::Failed, "hook_refused");
  hotkey::begin_capture(*hotkey);
  ASSERT_TRUE(shared->hotkey.set(hotkey));
  *shared->phase.lock() = Phase::HandsFree;
  *shared->esc_hint.lock() = clock().now();
  shared->limit_warn = true;
  shared->mic_settings = true;  // without a last error it stays false
  *shared->model.lock() = ModelState{false, true, 1048576, kModelTotalBytes, std::nullopt};
  *shared->diag->diag_note.lock() = DiagNote{"sent", "r-1"};
  *shared->diag->problem_note.lock() = ProblemNote{"me@example.com", std::nullopt, "failed"};
  shared->diag->diag_sending = true;
  shared->diag->problem_open = true;
  *shared->update.info.lock() = UpdateInfo{"0.1.21", false, true, 10, 0, std::nullopt};
  *shared->recovered.lock() = {Entry{"a1", 1700000000, 2.5, EntryStatus::Interrupted, std::nullopt, std::nullopt},
                               Entry{"b2", 1700000100, 1, EntryStatus::Interrupted, std::nullopt, std::nullopt}};
  expect_golden(shared->status_snapshot(), "status_ru_failed_key");

  // The next entry shows once the first is gone; the mic flag shows with an error.
  {
    // The block ends the lock's life before status_snapshot() below, which has to read the same
    // list.
    auto list = shared->recovered.lock();
    list->erase(list->begin());
  }
  *shared->last_error.lock() = "Микрофон не открылся: busy";
  auto j = shared->status_snapshot().to_json();
  EXPECT_EQ(j["recovered"]["id"], "b2");
  EXPECT_EQ(j["mic_settings"], true);
  EXPECT_EQ(j["lang_choice"], "system");
}

TEST_F(StatusSnapshotTest, HotkeyProblemTexts) {
  auto shared = make_shared_state();
  auto hotkey = std::make_shared<hotkey::HotkeyState>(hotkey::Hotkey::default_binding());
  // The state is handed over once and shared: the loop changes the status through `hotkey`, and
  // each new snapshot has to show it.
  ASSERT_TRUE(shared->hotkey.set(hotkey));
  struct Case {
    HotkeyStatus::Kind kind;
    const char* reason;
    std::optional<std::string> text;
    bool broken;
  };
  // An elevated window gives a text without counting as broken; a failure gives both. The reason
  // is looked up under "hotkey_reason_" plus its name: "no_record" has a text of its own, while
  // "XOpenDisplay failed" has none and goes into the message as it is.
  const Case cases[] = {
      {HotkeyStatus::Kind::None, "", std::nullopt, false},
      {HotkeyStatus::Kind::Elevated, "", strings::t(UiLang::En, "hotkey_elevated"), false},
      {HotkeyStatus::Kind::Failed, "no_record",
       strings::fill(strings::t(UiLang::En, "hotkey_failed_win"), "error",
                     strings::t(UiLang::En, "hotkey_reason_no_record")),
       true},
      {HotkeyStatus::Kind::Failed, "XOpenDisplay failed",
       strings::fill(strings::t(UiLang::En, "hotkey_failed_win"), "error", "XOpenDisplay failed"), true},
  };
  for (const Case& c : cases) {
    *hotkey->status.lock() = HotkeyStatus{c.kind, c.reason};
    auto s = shared->status_snapshot();
    EXPECT_EQ(s.hotkey_problem, c.text);
    EXPECT_EQ(s.hotkey_broken, c.broken);
    // The default flag depends on the binding alone, so it holds in every case, failures included.
    EXPECT_TRUE(s.hotkey_default);
  }
  // fill() leaves a text without the placeholder unchanged. If "{error}" were gone from the
  // template, both failure cases would expect the same sentence and no longer check the reason.
  EXPECT_EQ(strings::t(UiLang::En, "hotkey_failed_win").find("{error}") != std::string::npos, true);
}

TEST_F(StatusSnapshotTest, KeyFromTheSettingsBeforeTheModuleRuns) {
  struct Case {
    std::optional<std::string> setting;
    std::string text;
    bool is_default;
  };
  // The flag tells whether the key in effect is the default, not whether the setting is absent: a
  // written "AltGr" and no setting both give true.
  const Case cases[] = {
      {"Ctrl+KeyQ", "Ctrl+KeyQ", false},
      {"AltGr", "AltGr", true},
      {std::nullopt, "AltGr", true},
      {"Ctrl+NoSuchKey", "AltGr", true},  // does not parse: the default key
  };
  for (const Case& c : cases) {
    Settings s;
    s.hotkey = c.setting;
    // No hotkey state is set on this shared state, so the snapshot can take the key only from the
    // settings.
    auto snap = make_shared_state(s)->status_snapshot();
    EXPECT_EQ(snap.hotkey_text, c.text);
    // The label is worked out from the expected text, not the setting, so "Ctrl+NoSuchKey" must
    // show the label of AltGr. Each `text` in the table has to parse, since the result is
    // dereferenced unchecked.
    EXPECT_EQ(snap.hotkey_label, hotkey::Hotkey::parse(c.text)->label(UiLang::En));
    EXPECT_EQ(snap.hotkey_default, c.is_default);
    EXPECT_FALSE(snap.hotkey_capturing);
    EXPECT_FALSE(snap.hotkey_problem);
    EXPECT_FALSE(snap.hotkey_broken);
  }
}

}  // namespace
}  // namespace ravlen
