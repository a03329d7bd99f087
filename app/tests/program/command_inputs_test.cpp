// What the page can send that must change nothing: bad arguments, unknown or
// refused keys, ids that are not ids (with files beside the history folder
// that such an id could reach), and problem reports that do not pass.
#include <gtest/gtest.h>

#include "dictation/hotkey/capture.h"
#include "program/command_fixture.h"
#include "shell/ui_strings.h"

namespace ravlen::main {
namespace {

using json::Json;

// Each test hands a list of calls with their wanted answers to expect_unchanged, which copies the
// state, makes the calls and compares. The files planted by the constructor turn a path built from
// a page's id into a visible change, so an id check that let one through would show in the data
// folder. Events and tray jobs are checked apart, because some calls here answer without an error
// and do send events.
struct CommandInputsTest : ::testing::Test, testing::CommandFixture {
  CommandInputsTest() {
    shared->settings.lock()->save();
    // Files that a path-like id would reach: beside the folder, and in a sub-folder.
    std::filesystem::create_directories(folder / "a");
    // Joined to the history folder, the id "../x" gives x.json beside it and "a/b" gives
    // Recordings/a/b.json. The .del names are there for the delete and undo calls.
    for (const char* name : {"x.json", "x.wav", "x.json.del", "x.wav.del", "Recordings/a/b.json",
                             "Recordings/a/b.wav", "Recordings/a/b.json.del"}) {
      EXPECT_TRUE(files::write_atomic(*platform.folders.data / name, R"({"id":"x"})").ok());
    }
    // One real entry, so the list checks can tell an untouched history from an empty one.
    entry = add_entry(1'000, "kept");
  }

  struct Case {
    std::string command;
    Json args;
    testing::RecordingReply::Answer want;
  };
  // Each call answers as given; the settings file and the data folder stay
  // as they were, the clipboard and the sound worker get nothing.
  void expect_unchanged(const std::vector<Case>& cases) {
    // The state is taken three ways: the file's bytes, the settings in memory and the data folder
    // as a map from path to bytes. A file added, removed, renamed or rewritten with other bytes
    // therefore makes the maps differ.
    const std::string settings_before = settings_bytes();
    const auto data_before = data_files();
    // This is a copy, and the lock ends with the statement, so it is not held while the calls
    // below run.
    const Settings memory_before = *shared->settings.lock();
    for (const Case& c : cases) {
      // Cut to 80 characters because some cases carry an argument of a mebibyte.
      SCOPED_TRACE(c.command + " " + c.args.dump().substr(0, 80));
      EXPECT_EQ(call(c.command, c.args), c.want);
    }
    EXPECT_EQ(settings_bytes(), settings_before);
    EXPECT_EQ(*shared->settings.lock(), memory_before);
    EXPECT_EQ(data_files(), data_before);
    EXPECT_TRUE(clipboard.writes().empty());
    EXPECT_TRUE(sent_clips().empty());
  }
  // A rejected call sends nothing to the page and queues nothing for the tray.
  void expect_no_events() {
    // Taking the events also empties the list, so a second call of this check covers only what
    // came after the first.
    EXPECT_TRUE(shell.take_events().empty());
    EXPECT_EQ(shell.run_jobs(), 0u);
  }
  static std::string arg_error(const std::string& key, const std::string& command, const std::string& reason) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
  }

  Entry entry;
};

TEST_F(CommandInputsTest, BadPreferenceArgumentsAreRejected) {
  // 1 << 20 is 1,048,576 characters: a key text of any length must end in the same short
  // rejection.
  const std::string big(1 << 20, 'x');
  // Two kinds of refusal meet here. A value of the wrong type or range fails while the arguments
  // are read and names its key, as 4294967296 does, one past the largest u32. A string such as
  // "Hyper+KeyD" reads well as an argument and is turned down later, as a key, with the plain
  // "unknown key".
  expect_unchanged({
      {"set_language", {{"lang", "de"}},
       rejected(arg_error("lang", "set_language", "unknown variant `de`, expected one of `system`, `en`, `ru`"))},
      {"set_text_size", {{"size", "huge"}},
       rejected(arg_error("size", "set_text_size",
                          "unknown variant `huge`, expected one of `small`, `medium`, `large`, `xlarge`"))},
      {"set_sound_set", {{"set", "Bell"}},
       rejected(arg_error("set", "set_sound_set",
                          "unknown variant `Bell`, expected one of `off`, `soft-click`, `pup`, `bell`, "
                          "`warm-beep`, `pelican`, `ultra-minimal`"))},
      {"set_engine", {{"engine", 1}},
       rejected(arg_error("engine", "set_engine", "invalid type: integer `1`, expected string or map"))},
      {"set_diag_auto", {{"on", 1}},
       rejected(arg_error("on", "set_diag_auto", "invalid type: integer `1`, expected a boolean"))},
      {"set_autostart", Json::object(),
       rejected(arg_error("on", "set_autostart", "command set_autostart missing required key on"))},
      {"set_history_days", {{"days", -1}},
       rejected(arg_error("days", "set_history_days", "invalid value: integer `-1`, expected u32"))},
      {"set_history_days", {{"days", 1.5}},
       rejected(arg_error("days", "set_history_days", "invalid type: floating point `1.5`, expected u32"))},
      {"set_history_days", {{"days", "7"}},
       rejected(arg_error("days", "set_history_days", "invalid type: string \"7\", expected u32"))},
      {"set_history_days", {{"days", 4294967296}},
       rejected(arg_error("days", "set_history_days", "invalid value: integer `4294967296`, expected u32"))},
      {"hotkey_set", Json::object(),
       rejected(arg_error("text", "hotkey_set", "command hotkey_set missing required key text"))},
      {"hotkey_set", {{"text", 5}},
       rejected(arg_error("text", "hotkey_set", "invalid type: integer `5`, expected a string"))},
      {"hotkey_set", {{"text", ""}}, rejected("unknown key")},
      {"hotkey_set", {{"text", "Hyper+KeyD"}}, rejected("unknown key")},
      {"hotkey_set", {{"text", "Ctrl+"}}, rejected("unknown key")},
      {"hotkey_set", {{"text", big}}, rejected("unknown key")},
      {"hotkey_set", {{"text", "Ctrl+" + big}}, rejected("unknown key")},
  });
  expect_no_events();
  // The capture mode is left as it was, too.
  shared->hotkey.set(testing::hotkey_state());
  // Capture has to be running before the rejected call; otherwise the check after it could not
  // show that the rejection left it on.
  hotkey::begin_capture(*shared->hotkey_state());
  expect_unchanged({{"hotkey_set", {{"text", "Hyper+KeyD"}}, rejected("unknown key")}});
  EXPECT_TRUE(hotkey::is_capturing(*shared->hotkey_state()));
  expect_no_events();
}

TEST_F(CommandInputsTest, RefusedKeysAreRejectedWithTheirReasonInTheInterfaceLanguage) {
  for (UiLang lang : {UiLang::En, UiLang::Ru}) {
    // Changed in memory and then saved, so that the file and the memory agree when
    // expect_unchanged takes its copies.
    shared->settings.lock()->ui_lang = lang;
    shared->settings.lock()->save();
    // Builds the wanted text from the string table and the key's own label. The parse result is
    // used unchecked, so this works only for keys that parse; these are refused for what they are,
    // not as unknown.
    auto reason = [&](const char* key, const char* text) {
      std::string label = hotkey::Hotkey::parse(text)->label(lang);
      return strings::fill(strings::t(lang, key), "key", label);
    };
    const std::string toggle = reason("key_reject_toggle", "CapsLock");
    // The wanted text comes from the same string functions, so a label left out would be missing
    // on both sides and still match. This check makes sure it is really in there.
    EXPECT_NE(toggle.find(hotkey::Hotkey::parse("CapsLock")->label(lang)), std::string::npos) << toggle;
    expect_unchanged({
        {"hotkey_set", {{"text", "Escape"}}, rejected(reason("key_reject_esc", "Escape"))},
        {"hotkey_set", {{"text", "CapsLock"}}, rejected(toggle)},
        {"hotkey_set", {{"text", "Ctrl+Alt+Delete"}}, rejected(reason("key_reject_system", "Ctrl+Alt+Delete"))},
        {"hotkey_set", {{"text", "Ctrl+KeyV"}}, rejected(reason("key_reject_paste", "Ctrl+KeyV"))},
    });
    expect_no_events();
  }
  // If both languages had the same text, the loop above would prove nothing about the language.
  EXPECT_NE(strings::t(UiLang::Ru, "key_reject_toggle"), strings::t(UiLang::En, "key_reject_toggle"));
}

TEST_F(CommandInputsTest, IdsThatAreNotIdsReachNoFile) {
  // Put together in steps because in a literal "\034" would read as one octal escape, and a C
  // string would end at the NUL. The result is five bytes long.
  std::string nul_inside = "12";
  nul_inside += '\0';
  nul_inside += "34";
  const std::vector<std::string> ids = {"",  "../x", "a/b", std::string(41, '1'), "é", nul_inside,
                                        std::string(1 << 20, '7'), "..", "x.json", " 1000"};
  std::vector<Case> cases;
  // Ten ids by four commands give 40 calls. Undo answers false as an ordinary result, while the
  // other three reject, each with its own text.
  for (const std::string& id : ids) {
    cases.push_back({"history_undo", {{"id", id}}, resolved(false)});
    cases.push_back({"history_copy", {{"id", id}}, rejected("no text")});
    cases.push_back({"history_play", {{"id", id}}, rejected("bad id")});
    cases.push_back({"history_retry", {{"id", id}}, rejected("no such dictation")});
  }
  expect_unchanged(cases);
  EXPECT_EQ(shared->history.list_entries(), std::vector<Entry>{entry});

  // A delete of such an id changes no file, yet answers as any delete does.
  std::vector<Case> deletes;
  for (const std::string& id : ids) deletes.push_back({"history_delete", {{"id", id}}, resolved(nullptr)});
  // Drops earlier events, so the count below belongs to the deletes alone: two for each of the ten
  // ids, 20 in all.
  shell.take_events();
  expect_unchanged(deletes);
  EXPECT_EQ(event_names().size(), 2 * ids.size());  // "history" and "status" each
  // Each delete leaves a worker sleeping on the fake clock. All ten must be asleep before the
  // clock moves, since a wait begun later would not be ended by this one step.
  ASSERT_TRUE(testing::eventually([&] { return clock.sleepers() == static_cast<int>(ids.size()); }));
  clock.advance(std::chrono::seconds(6));
  // When only the fixture holds the state, the workers have finished, so the file checks below
  // cannot run ahead of them.
  ASSERT_TRUE(testing::eventually([&] { return shared.use_count() == 1; }));
  EXPECT_EQ(shared->history.list_entries(), std::vector<Entry>{entry});
  // The end of the undo time must not reach outside the folder either: "../x" would lead to this
  // very file.
  EXPECT_EQ(data_files().at("x.json.del"), R"({"id":"x"})");
}

TEST_F(CommandInputsTest, ProblemReportsThatDoNotPassStartNothing) {
  const std::string ten = "abcdefghij";
  // The address is judged before the text, as the case with both wrong shows. The text is measured
  // in characters without the blanks around it: "  abcdefghi  " has 13 but counts as 9, and the
  // nine Cyrillic letters are short although they take 18 bytes in UTF-8.
  const std::vector<Case> cases = {
      {"problem_send", {{"email", "anna@example"}, {"text", ten}}, rejected("problem_bad_email")},
      {"problem_send", {{"email", "anna@exa@mple.com"}, {"text", ten}}, rejected("problem_bad_email")},
      {"problem_send", {{"email", "anna@example.com."}, {"text", ten}}, rejected("problem_bad_email")},
      {"problem_send", {{"email", "an na@example.com"}, {"text", ten}}, rejected("problem_bad_email")},
      {"problem_send", {{"email", "anna@example.c0m"}, {"text", ten}}, rejected("problem_bad_email")},
      {"problem_send", {{"email", "anna@example.c"}, {"text", ten}}, rejected("problem_bad_email")},
      {"problem_send", {{"email", "@example.com"}, {"text", ten}}, rejected("problem_bad_email")},
      {"problem_send", {{"email", std::string(65, 'a') + "@example.com"}, {"text", ten}},
       rejected("problem_bad_email")},
      {"problem_send", {{"email", ""}, {"text", ten}}, rejected("problem_bad_email")},
      {"problem_send", {{"email", "anna@example.com"}, {"text", "  abcdefghi  "}}, rejected("problem_short")},
      {"problem_send", {{"email", "anna@example.com"}, {"text", "абвгдежзи"}}, rejected("problem_short")},
      {"problem_send", {{"email", "anna@example"}, {"text", "short"}}, rejected("problem_bad_email")},
      {"problem_send", {{"text", ten}},
       rejected(arg_error("email", "problem_send", "command problem_send missing required key email"))},
      {"problem_send", {{"email", "anna@example.com"}, {"text", nullptr}},
       rejected(arg_error("text", "problem_send", "invalid type: null, expected a string"))},
  };
  expect_unchanged(cases);
  expect_no_events();
  // A rejected report must leave neither a sending under way nor a note about one.
  EXPECT_FALSE(shared->diag->problem_sending.load());
  EXPECT_FALSE(shared->diag->problem_note.lock()->has_value());
}

}  // namespace
}  // namespace ravlen::main
