// Recognising a history entry again: the engine choice and the fall-back
// against the fake cloud service, the local engine (also the tiny model),
// and what lands in the entry and goes to the page.
#include <gtest/gtest.h>

#include "beast_websocket.h"
#include "capture/recorder_test_util.h"
#include "fake_cloud.h"
#include "history/full_disk.h"
#include "recognition/history_retry.h"
#include "recognition/scripted_recognizer.h"
#include "recognition/tiny_model.h"
#include "shell/shell_fixture.h"
#include "shell/ui_strings.h"

namespace ravlen::main {
namespace {

using namespace std::chrono_literals;
using tools::FakeCloudService;
namespace step = tools::step;

// Stores an entry with an earlier text, recognises it again and reads back what changed: the
// entry, the error counts, the log and the events for the page. A scripted recogniser stands for
// the local engine and a loopback service plays the cloud side from a list of steps. Each test
// first calls make(), then installs a recogniser if it needs one, then stores its entry, because
// all of these work on the same shared state. The table covers the choice of engine and the
// fall-back; the single tests cover deletion during recognition, an entry held only in memory, and
// the worker function with a real model.
const char* kReady = R"({"type":"ready","remaining_s":600})";
// Doubled braces are fmt's escape for literal ones. The text goes in without JSON escaping, so it
// must hold no quotes or backslashes.
std::string final_msg(const std::string& text) {
  return fmt::format(R"({{"type":"final","text":"{}","audio_s":1}})", text);
}
std::string error_msg(const std::string& code, const std::string& message) {
  return fmt::format(R"({{"type":"error","code":"{}","message":"{}"}})", code, message);
}
std::string en(std::string_view key) { return strings::t(UiLang::En, key); }

// None still starts a service, with an empty script, so that a test can check that nobody
// connected to it.
enum class Service { None, Final, Busy, InUse, Unreachable };

struct RetryCase {
  std::string name;
  bool cloud = false;  // signed in with the engine "cloud"
  // When false, no recogniser is installed and there is nothing to fall back to.
  bool model = true;
  std::string model_text = "hello world";
  std::optional<account::ApiError> token_error;
  Service service = Service::None;
  // The entry afterwards; texts starting with "t:" are string-table keys.
  EntryStatus status = EntryStatus::Ok;
  std::optional<std::string> text;
  // Left unset, the entry must carry no error at all afterwards.
  std::optional<std::string> error;
  // Compared as a whole map, so a row without counts demands that nothing was counted. That holds
  // for a refused token too, while in_use is counted under "other".
  std::map<std::string, uint64_t> counts;
  // Checked only in rows with a model. In the in_use row it shows that a working local engine was
  // deliberately left alone.
  bool local_used = false;
};

void PrintTo(const RetryCase& c, std::ostream* os) { *os << c.name; }

// Unreachable and busy fall back to the local engine; in_use and a token that cannot be had fail
// the entry even though a model is there. A failed row keeps "earlier text", so a retry that fails
// loses nothing.
const std::vector<RetryCase> kRetryCases = {
    {.name = "local", .text = "hello world", .local_used = true},
    {.name = "local_silent", .model_text = "", .text = "", .local_used = true},
    {.name = "local_without_model", .model = false, .status = EntryStatus::Failed, .text = "earlier text",
     .error = "t:cloud_offline_no_model"},
    {.name = "token_failed", .cloud = true, .token_error = account::ApiError{"network", "Could not resolve host", 0},
     .status = EntryStatus::Failed, .text = "earlier text", .error = "Could not resolve host"},
    {.name = "not_signed_in_token", .cloud = true, .token_error = account::ApiError{"auth", "", 401},
     .status = EntryStatus::Failed, .text = "earlier text", .error = "auth (401)"},
    {.name = "cloud_text", .cloud = true, .service = Service::Final, .text = "cloud words"},
    {.name = "unreachable", .cloud = true, .service = Service::Unreachable, .text = "hello world",
     .counts = {{"cloud:network", 1}}, .local_used = true},
    {.name = "busy", .cloud = true, .service = Service::Busy, .text = "hello world", .counts = {{"cloud:busy", 1}},
     .local_used = true},
    {.name = "in_use", .cloud = true, .service = Service::InUse, .status = EntryStatus::Failed,
     .text = "earlier text", .error = "t:cloud_in_use", .counts = {{"other", 1}}},
    {.name = "unreachable_without_model", .cloud = true, .model = false, .service = Service::Unreachable,
     .status = EntryStatus::Failed, .text = "earlier text", .error = "t:cloud_failed",
     .counts = {{"cloud:network", 1}}},
};

class HistoryRetry : public ::testing::Test {
 protected:
  // The tests count exact log lines, so lines left by an earlier test in the same process must go
  // first.
  HistoryRetry() { applog::clear_for_tests(); }

  // Creates the shared state, so it has to run before stored_entry() or any access to shared.
  void make(bool cloud) {
    Settings settings;
    settings.engine = cloud ? Engine::Cloud : Engine::Local;
    if (cloud) settings.account = AccountSettings{"user@example.com", "refresh", std::nullopt};
    shared = std::make_shared<Shared>(std::move(settings), nullptr, sound::SoundSender{},
                                      history::HistoryStore(fixture.platform.dir / "Recordings"));
  }
  // An entry that was recognised before, with a second of audio.
  Entry stored_entry() {
    std::optional<history::HistoryRecording> rec = shared->history.start_recording(1'700'000'000'000);
    EXPECT_TRUE(rec);
    rec->wav.append_samples(testing::tone(1.0));
    // The writer is moved into the store and must not be used after this; rec->entry stays valid
    // for the next step.
    shared->history.finish_recording(rec->entry, std::move(rec->wav));
    // Gives the entry a result to lose, so that a retry that keeps it can be told from one that
    // overwrites it.
    shared->history.set_result(rec->entry, std::string("earlier text"));
    return rec->entry;
  }
  // The token callback holds its own copy of token_error, because it is called after this function
  // has returned.
  cloud::CloudAccount account(std::string url, std::optional<account::ApiError> token_error = std::nullopt) {
    return cloud::CloudAccount{std::move(url),
                               [token_error]() -> account::ApiResult<std::string> {
                                 if (token_error) return *token_error;
                                 return std::string("tok");
                               },
                               [] {}, [] {}};
  }
  // rfind from position 0 is a prefix test: "t:cloud_in_use" becomes the English text for
  // cloud_in_use, and "auth (401)" passes unchanged.
  std::string text(const std::string& s) { return s.rfind("t:", 0) == 0 ? en(s.substr(2)) : s; }

  // Members are destroyed in reverse order: shared goes first, then the connector is uninstalled
  // before it is destroyed, and the fixture with its folder goes last.
  testing::ShellFixture fixture;
  platform::os::BeastWebSocketConnector connector_;
  platform::ScopedService<platform::WebSocketConnector> installed_{connector_};
  std::shared_ptr<Shared> shared;
};

class RetryTable : public HistoryRetry, public ::testing::WithParamInterface<RetryCase> {};

TEST_P(RetryTable, EntryCountsAndEvents) {
  const RetryCase& c = GetParam();
  make(c.cloud);
  // Kept with its own type beside the shared slot, so that the calls can be counted afterwards.
  std::shared_ptr<testing::ScriptedRecognizer> recognizer;
  if (c.model) {
    recognizer = std::make_shared<testing::ScriptedRecognizer>(c.model_text);
    *shared->recognizer.write() = recognizer;
  }
  tools::Script script;
  switch (c.service) {
    case Service::Final:
      script = {step::wait_for("start"), step::send(kReady), step::wait_for("end"), step::send(final_msg("cloud words")),
                step::close(1000)};
      break;
    case Service::Busy:
      script = {step::wait_for("start"), step::send(error_msg("busy", "Busy")), step::close(1013, "busy")};
      break;
    case Service::InUse:
      script = {step::wait_for("start"), step::send(error_msg("in_use", "in_use")), step::close(1008, "in_use")};
      break;
    default:
      break;
  }
  std::string url;
  std::optional<FakeCloudService> service;
  if (c.service == Service::Unreachable) {
    // The service ends with this block and only its URL survives, which leaves an address that
    // nothing serves any more.
    FakeCloudService gone({});
    url = gone.url();
  } else {
    service.emplace(script);
    url = service->url();
  }
  Entry entry = stored_entry();
  // Drops the events of the setup, so that the two counted below come from the retry alone.
  fixture.shell.take_events();

  recognise_entry_again(*shared, entry, testing::tone(1.0), account(url, c.token_error));

  std::optional<Entry> after = shared->history.load_entry(entry.id);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->status, c.status);
  EXPECT_EQ(after->text, c.text);
  EXPECT_EQ(after->error, c.error ? std::optional(text(*c.error)) : std::nullopt);
  EXPECT_EQ(shared->diag->snapshot_counts().counts, (diag::CountMap(c.counts.begin(), c.counts.end())));
  if (recognizer) { EXPECT_EQ(recognizer->calls.load() > 0, c.local_used); }
  // With the local engine or without a token, the attempt must end before a connection is opened.
  if (c.token_error || c.service == Service::None) {
    if (service) { EXPECT_EQ(service->connections(), 0u); }
  }

  EXPECT_EQ(testing::count_log(fmt::format("ravlen: history: recognising {} again (1.0s)", entry.id)), 1u);
  // Rows that succeed must set text and rows that fail must set error, as both are dereferenced
  // here. "hello world" gives "recognised 11 chars", and the silent row gives 0.
  if (c.status == EntryStatus::Ok)
    EXPECT_EQ(testing::count_log(fmt::format("ravlen: history: recognised {} chars", c.text->size())), 1u);
  else
    EXPECT_EQ(testing::count_log("ravlen: history: recognition failed: " + text(*c.error)), 1u);
  auto events = fixture.shell.take_events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "history");
  // The payload is a JSON string, hence the quotes around the id.
  EXPECT_EQ(events[0].payload, "\"" + entry.id + "\"");
  EXPECT_EQ(events[1].name, "status");
  // Nothing of the last dictation changes.
  EXPECT_FALSE(shared->last_text.lock()->has_value());
  EXPECT_FALSE(shared->last_error.lock()->has_value());
}

INSTANTIATE_TEST_SUITE_P(Table, RetryTable, ::testing::ValuesIn(kRetryCases),
                         [](const auto& info) { return info.param.name; });

// The hook deletes the entry from inside the recogniser's call, so the result arrives when the
// entry is already gone.
TEST_F(HistoryRetry, AnEntryDeletedMeanwhileStaysDeleted) {
  make(false);
  auto recognizer = std::make_shared<testing::ScriptedRecognizer>("new text");
  *shared->recognizer.write() = recognizer;
  Entry entry = stored_entry();
  // The user deletes the entry while it is being recognised.
  recognizer->during = [&] { shared->history.soft_delete(entry.id); };
  fixture.shell.take_events();
  recognise_entry_again(*shared, entry, testing::tone(1.0), account("ws://127.0.0.1:9/v1/stream"));
  EXPECT_FALSE(shared->history.load_entry(entry.id));
  // Only the renamed file may exist. A result written regardless would bring the .json file back
  // and undo the user's deletion.
  EXPECT_TRUE(std::filesystem::exists(fixture.platform.dir / "Recordings" / (entry.id + ".json.del")));
  EXPECT_FALSE(std::filesystem::exists(fixture.platform.dir / "Recordings" / (entry.id + ".json")));
  // Undone, it comes back as it was.
  ASSERT_TRUE(shared->history.undo_delete(entry.id));
  // The new text was dropped and not stored with the deleted entry, so undoing restores the old
  // one.
  EXPECT_EQ(shared->history.load_entry(entry.id)->text, "earlier text");
  // The page still learns that the entry is done.
  auto events = fixture.shell.take_events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events[0].payload, "\"" + entry.id + "\"");
}

TEST_F(HistoryRetry, AnEntryKeptInMemoryGetsItsNewResult) {
  make(false);
  *shared->recognizer.write() = std::make_shared<testing::ScriptedRecognizer>("new text");
  // Its result could not be written: the entry is in memory only.
  const Entry entry = testing::dictation_not_saved(shared->history, 1'700'000'000'000, "earlier text", 16'000);
  // To load_entry this entry looks just like a deleted one, and the retry has to tell the two
  // apart.
  ASSERT_FALSE(shared->history.load_entry(entry.id));

  recognise_entry_again(*shared, entry, testing::tone(1.0), account("ws://127.0.0.1:9/v1/stream"));
  std::optional<Entry> after = shared->history.load_entry(entry.id);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->text, "new text");
  // The entry has moved from memory to disk: load_entry finds it and the unsaved list no longer
  // holds it.
  EXPECT_TRUE(shared->history.unsaved().empty());
  EXPECT_EQ(testing::count_log("ravlen: history: " + entry.id + " was deleted meanwhile, result dropped"), 0u);
}

TEST_F(HistoryRetry, TheProgramsWorkerWithTheTinyModel) {
  Result<RecognizerPtr> engine = testing::load_tiny_model();
  ASSERT_TRUE(engine.ok()) << engine.error().text();
  make(false);
  *shared->recognizer.write() = *engine;
  std::vector<float> speech = testing::tiny_model_speech();
  ASSERT_FALSE(speech.empty());
  std::optional<history::HistoryRecording> rec = shared->history.start_recording(1'700'000'000'000);
  ASSERT_TRUE(rec);
  rec->wav.append_samples(speech);
  shared->history.finish_recording(rec->entry, std::move(rec->wav));
  // The audio is read back from the store, so the worker gets the recording as it was saved and
  // not the original samples.
  Result<std::vector<float>> stored = shared->history.load_audio(rec->entry.id);
  ASSERT_TRUE(stored.ok());

  // Called directly on the test's thread, so the entry is final when it returns and no waiting is
  // needed.
  history_retry_thread_main(shared, rec->entry, *stored);
  std::optional<Entry> after = shared->history.load_entry(rec->entry.id);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->status, EntryStatus::Ok);
  ASSERT_TRUE(after->text);
  EXPECT_FALSE(after->text->empty());
}

}  // namespace
}  // namespace ravlen::main
