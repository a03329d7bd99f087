// The page's command entry: the table, the argument checks with their exact
// texts, unknown names, and main commands answered while pool commands wait.
#include "program/dispatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <latch>

#include "ravlen/files.h"
#include "shell/reply_recorder.h"
#include "daemons.h"
#include "shell/shell_fixture.h"
#include "shell/status_snapshot.h"

namespace ravlen::main {
namespace {

namespace fs = std::filesystem;
using json::Json;
using testing::RecordingReply;

// The tests enter at three depths: the bridge's entry with JSON text, invoke_handler and dispatch
// with parsed arguments, and the argument readers alone. Replies land in a recorder, which either
// waits for the answer or tells whether one is there yet; that difference is how the tests tell
// pool work from work done on the calling thread. The state is a member, so it is built after the
// fake platform and shell in the base and goes before them.
struct DispatchTest : ::testing::Test, testing::ShellFixture {
  // Calls the command through the bridge's entry and gives the answer.
  RecordingReply::Answer call(const std::string& name, const std::string& args_json) {
    auto reply = std::make_shared<RecordingReply>();
    on_page_command(shared, name, args_json, reply);
    auto a = reply->wait();
    EXPECT_TRUE(a.has_value()) << name;
    return a.value_or(RecordingReply::Answer{false, "<no answer>"});
  }
  std::shared_ptr<Shared> shared = make_shared_state();
};

// The size and the set work together: 32 rows with no name refused by the set means 32 different
// commands. The pool set is compared whole, so a command that moves to the pool or away from it
// fails here until the list is changed too.
TEST_F(DispatchTest, TheTableHoldsTheThirtyTwoCommandsOnce) {
  const auto& table = command_table();
  ASSERT_EQ(table.size(), 32u);
  std::set<std::string_view> names, pool;
  for (const CommandSpec& spec : table) {
    EXPECT_TRUE(names.insert(spec.name).second) << spec.name;
    // The handler is one of several function types, so the null check has to visit whichever it
    // holds.
    EXPECT_TRUE(std::visit([](auto h) { return h != nullptr; }, spec.handler)) << spec.name;
    if (spec.runs() == Runs::Pool) pool.insert(spec.name);
  }
  EXPECT_EQ(pool, (std::set<std::string_view>{"account_send_code", "account_verify", "account_refresh",
                                              "account_sign_out", "account_google_start"}));
}

TEST_F(DispatchTest, ArgumentErrorsRejectWithTheirTexts) {
  struct Case {
    std::string name, args, rejection;
  };
  // The texts are written out in full because the page receives them as they stand. An array such
  // as [1] counts as having no keys, so it gives the missing-key text. Names are matched exactly:
  // "get_status " keeps its blank, which leaves two spaces before "not found".
  const Case cases[] = {
      {"set_language", R"({"lang":"de"})",
       "invalid args `lang` for command `set_language`: unknown variant `de`, expected one of `system`, `en`, `ru`"},
      {"set_text_size", R"({"size":"huge"})",
       "invalid args `size` for command `set_text_size`: unknown variant `huge`, expected one of `small`, "
       "`medium`, `large`, `xlarge`"},
      {"set_sound_set", R"({"set":"Bell"})",
       "invalid args `set` for command `set_sound_set`: unknown variant `Bell`, expected one of `off`, "
       "`soft-click`, `pup`, `bell`, `warm-beep`, `pelican`, `ultra-minimal`"},
      {"set_engine", R"({"engine":1})",
       "invalid args `engine` for command `set_engine`: invalid type: integer `1`, expected string or map"},
      {"set_engine", R"({"engine":"remote"})",
       "invalid args `engine` for command `set_engine`: unknown variant `remote`, expected `cloud` or `local`"},
      {"set_engine", R"({"engine":{"cloud":1}})",
       "invalid args `engine` for command `set_engine`: invalid value: map, expected map with a single key"},
      {"set_engine", R"({"engine":{"cloud":null,"local":null}})",
       "invalid args `engine` for command `set_engine`: invalid value: map, expected map with a single key"},
      {"set_language", R"({"lang":null})",
       "invalid args `lang` for command `set_language`: invalid type: null, expected string or map"},
      {"set_language", R"({"lang":["en"]})",
       "invalid args `lang` for command `set_language`: invalid type: sequence, expected string or map"},
      {"set_diag_auto", R"({"on":1})",
       "invalid args `on` for command `set_diag_auto`: invalid type: integer `1`, expected a boolean"},
      {"set_autostart", R"({"on":"true"})",
       "invalid args `on` for command `set_autostart`: invalid type: string \"true\", expected a boolean"},
      {"set_text_size", "{}",
       "invalid args `size` for command `set_text_size`: command set_text_size missing required key size"},
      {"hotkey_set", "{}",
       "invalid args `text` for command `hotkey_set`: command hotkey_set missing required key text"},
      {"hotkey_set", R"({"text":true})",
       "invalid args `text` for command `hotkey_set`: invalid type: boolean `true`, expected a string"},
      {"mac_open", "{}", "invalid args `what` for command `mac_open`: command mac_open missing required key what"},
      {"mac_open", "[1]", "invalid args `what` for command `mac_open`: command mac_open missing required key what"},
      {"set_history_days", R"({"days":-1})",
       "invalid args `days` for command `set_history_days`: invalid value: integer `-1`, expected u32"},
      {"set_history_days", R"({"days":4294967296})",
       "invalid args `days` for command `set_history_days`: invalid value: integer `4294967296`, expected u32"},
      {"set_history_days", R"({"days":1.5})",
       "invalid args `days` for command `set_history_days`: invalid type: floating point `1.5`, expected u32"},
      {"set_history_days", R"({"days":"7"})",
       "invalid args `days` for command `set_history_days`: invalid type: string \"7\", expected u32"},
      // The first argument that does not read decides; the second is not looked at.
      {"problem_send", R"({"text":5})",
       "invalid args `email` for command `problem_send`: command problem_send missing required key email"},
      {"problem_send", R"({"email":"a@b.cd","text":5})",
       "invalid args `text` for command `problem_send`: invalid type: integer `5`, expected a string"},
      {"account_verify", R"({"email":"a@b.cd"})",
       "invalid args `code` for command `account_verify`: command account_verify missing required key code"},
      {"Get_Status", "{}", "Command Get_Status not found"},
      {"get_status ", "{}", "Command get_status  not found"},
      {"", "{}", "Command  not found"},
  };
  // A settings file that a rejected call must leave as it is.
  shared->settings.lock()->save();
  const auto path = *Settings::path();
  // Read after the save above, so the comparison at the end is between real file contents.
  const std::string before = files::read_file(path, 1 << 24).value();
  // Clears what the setup may have sent; events found after the loop come from the rejected calls.
  shell.take_events();
  for (const Case& c : cases) {
    RecordingReply::Answer a = call(c.name, c.args);
    EXPECT_FALSE(a.resolved) << c.name << " " << c.args;
    // The answer is JSON text, so the wanted message is encoded as well; that adds the outer
    // quotes and escapes those around "true" and "7".
    EXPECT_EQ(a.json, json::dump(Json(c.rejection))) << c.name << " " << c.args;
  }
  EXPECT_EQ(files::read_file(path, 1 << 24).value(), before);
  EXPECT_TRUE(shell.take_events().empty());
  EXPECT_EQ(shell.run_jobs(), 0u);
}

TEST_F(DispatchTest, ValuesReadByKind) {
  struct Case {
    ArgKind kind;
    std::string json;
    ArgValue want;
  };
  // A choice may come as a string or as a map with one key and null, so {"system":null} reads like
  // "system". For days, 4294967295 is the largest u32 and still reads, while null gives an empty
  // optional, which is not the same as 0.
  const Case cases[] = {
      {ArgKind::Text, R"("")", std::string()},
      {ArgKind::Text, R"(" spaced ")", std::string(" spaced ")},  // no trimming
      {ArgKind::Flag, "false", false},
      {ArgKind::UiLang, R"("ru")", UiLang::Ru},
      {ArgKind::UiLang, R"({"system":null})", UiLang::System},
      {ArgKind::Engine, R"("local")", Engine::Local},
      {ArgKind::TextSize, R"("xlarge")", TextSize::XLarge},
      {ArgKind::SoundSet, R"("ultra-minimal")", SoundSet::UltraMinimal},
      {ArgKind::Days, "0", std::optional<uint32_t>(0)},
      {ArgKind::Days, "4294967295", std::optional<uint32_t>(4294967295u)},
      {ArgKind::Days, "null", std::optional<uint32_t>()},
  };
  for (const Case& c : cases) {
    auto v = read_arg_value(c.kind, json::parse_strict(c.json).value());
    // Stops the test here, because the next line uses the value without asking.
    ASSERT_TRUE(v.ok()) << c.json << ": " << v.error().text();
    EXPECT_EQ(*v, c.want) << c.json;
  }
  // An absent days key reads as null, like {"days": null}.
  const ArgSpec days[] = {{"days", ArgKind::Days}};
  // Days is the kind that may be left out; for the others tried above, such as a flag or a text, a
  // missing key is an error.
  auto absent = read_command_args("set_history_days", days, Json::object());
  ASSERT_TRUE(absent.ok());
  EXPECT_EQ(absent->days("days"), std::nullopt);
}

TEST_F(DispatchTest, HandlersOfThisShellAnswer) {
  // get_status: the snapshot the page renders.
  RecordingReply::Answer status = call("get_status", "{}");
  ASSERT_TRUE(status.resolved);
  Json snapshot = json::parse_strict(status.json).value();
  EXPECT_EQ(snapshot["phase"], "loading");
  // Compared as text, so the command must pass the snapshot on without adding or reordering
  // anything.
  EXPECT_EQ(status.json, shared->status_snapshot().serialize());

  // open_window acts on "main" only.
  RecordingReply::Answer other = call("open_window", R"({"label":"elsewhere"})");
  EXPECT_TRUE(other.resolved);
  EXPECT_EQ(other.json, "null");
  // Another label is no error for the page: the call resolves with null and simply builds nothing.
  EXPECT_EQ(shell.windows_built, 0);
  EXPECT_FALSE(shell.window("elsewhere"));
  EXPECT_TRUE(call("open_window", R"({"label":"main"})").resolved);
  // Polled, since the answer does not promise that the window is already there.
  EXPECT_TRUE(testing::eventually([&] { return shell.window("main").has_value(); }));

  // A command of another area answers through the same step: a state
  // without a history folder lists nothing.
  RecordingReply::Answer listed = call("history_list", "{}");
  EXPECT_TRUE(listed.resolved);
  EXPECT_EQ(listed.json, "[]");
}

TEST_F(DispatchTest, MicrophoneSettingsOpenTheDesktopsSoundSettings) {
  // Stand-ins for the two programs, found through PATH, recording their arguments.
  const fs::path bin = platform.dir / "bin";
  fs::create_directories(bin);
  const fs::path record = platform.dir / "launched";
  auto stand_in = [&](const std::string& name) {
    // The script appends its name and arguments to the record. The stream is a temporary and
    // closes at the end of the statement, so the script is complete before it is made executable
    // and run. echo is built into the shell, so the script works with the narrow PATH set below.
    std::ofstream(bin / name) << "#!/bin/sh\necho " << name << " \"$@\" >> '" << record.string() << "'\n";
    fs::permissions(bin / name, fs::perms::owner_all);
  };
  // Only the test's folder is on PATH, so programs installed on the machine are not found and the
  // first call really meets neither.
  testing::ScopedEnv path({{"PATH", bin.string()}});
  // The line the stand-in wrote, once it is whole.
  auto launched = [&] {
    std::string text;
    // The program runs beside the test, so the file may be missing or half written at first; the
    // closing newline marks a whole line.
    testing::eventually([&] {
      text = files::read_file(record, 1 << 24).value_or("");
      return text.ends_with('\n');
    });
    fs::remove(record);
    return text;
  };

  EXPECT_EQ(call("open_mic_settings", "{}").json, "null") << "neither program: still null";
  stand_in("pavucontrol");
  EXPECT_EQ(call("open_mic_settings", "{}").json, "null");
  EXPECT_EQ(launched(), "pavucontrol\n");
  // Now both programs can be found, and gnome-control-center goes first, with "sound" as its
  // argument; pavucontrol alone was started with none.
  stand_in("gnome-control-center");
  EXPECT_EQ(call("open_mic_settings", "{}").json, "null");
  EXPECT_EQ(launched(), "gnome-control-center sound\n");
}

// Pool handlers of the test: each waits until the test lets it go.
std::atomic<int> g_entered{0};
// Handlers are plain functions and cannot capture, so the latch reaches them through this pointer.
// It belongs to the running test and must be set before a blocking call is dispatched.
std::latch* g_release = nullptr;

// The handler itself returns at once; counting and waiting happen in the work it hands back, so
// g_entered counts tasks that are really running.
PoolWork blocking_handler(const std::shared_ptr<Shared>&, const CommandArgs&) {
  return [] {
    ++g_entered;
    g_release->wait();
    return Reply::resolve(Json("done"));
  };
}

PoolWork fatal_handler(const std::shared_ptr<Shared>&, const CommandArgs&) {
  // The return type is spelled out because the body has no return statement, and the lambda would
  // otherwise be taken to return void.
  return []() -> Reply { fatal("the task broke"); };
}

TEST_F(DispatchTest, PoolCommandsRunBesideTheMainThread) {
  std::latch release(1);
  g_release = &release;
  g_entered = 0;
  const CommandSpec slow{"slow", {}, blocking_handler};
  // More calls than a fixed pool of four threads would serve at once.
  std::vector<std::shared_ptr<RecordingReply>> waiting;
  // No task can leave before the latch opens, so the count reaches 6 only if six run at the same
  // time; with four threads it would stay at 4.
  for (int i = 0; i < 6; ++i) {
    waiting.push_back(std::make_shared<RecordingReply>());
    dispatch(slow, shared, Json::object(), waiting.back());
  }
  // All run at once: none waits for another to end.
  EXPECT_TRUE(testing::eventually([] { return g_entered == 6; }));
  EXPECT_FALSE(waiting[0]->answer());

  // A main command meanwhile is answered at once, on the calling thread.
  auto status = std::make_shared<RecordingReply>();
  ASSERT_TRUE(invoke_handler(shared, "get_status", Json::object(), status));
  // Asks without waiting: the answer must be there as soon as invoke_handler returns, even with
  // six tasks still blocked.
  ASSERT_TRUE(status->answer());
  EXPECT_TRUE(status->answer()->resolved);

  // Takes the latch from 1 to 0, which lets all six go at once.
  release.count_down();
  for (const auto& reply : waiting) EXPECT_EQ(reply->wait()->json, R"("done")");

  // A pool task that stops through the fatal path rejects its call with the
  // failure's text; the pool serves the next call.
  const CommandSpec broken{"broken", {}, fatal_handler};
  auto failed = std::make_shared<RecordingReply>();
  dispatch(broken, shared, Json::object(), failed);
  auto a = failed->wait();
  ASSERT_TRUE(a);
  EXPECT_FALSE(a->resolved);
  EXPECT_EQ(a->json, R"("the task broke")");
  auto after = std::make_shared<RecordingReply>();
  // A latch made with 0 is already open, so this call runs straight through. The pointer can be
  // changed now because the six earlier tasks have all answered and no longer wait on the old
  // latch.
  std::latch open(0);
  g_release = &open;
  dispatch(slow, shared, Json::object(), after);
  EXPECT_EQ(after->wait()->json, R"("done")");
}

}  // namespace
}  // namespace ravlen::main
