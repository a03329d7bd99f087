/*
 * Checks how the history functions reach the running program: how an optional id becomes the
 * payload of an event, and how delete and undo act on the store and the shared state through one
 * adapter. The second test takes a single entry through delete, undo and the end of the undo
 * window on a fake clock.
 */
#include "history/history_shell.h"

#include <gtest/gtest.h>

#include "ravlen/files.h"
#include "shell/shell_fixture.h"

namespace ravlen::main {
namespace {

namespace fs = std::filesystem;

struct HistoryShellTest : ::testing::Test, testing::ShellFixture {
  // Reads the events without taking them, so it can be polled while a worker is still adding more.
  std::vector<std::string> history_payloads() {
    std::vector<std::string> out;
    for (const auto& e : shell.events())
      if (e.name == "history") out.push_back(e.payload);
    return out;
  }
};

TEST_F(HistoryShellTest, HistoryEventsCarryAnIdOrNull) {
  emit_history(std::string("1700000000000-1"));
  emit_history(std::nullopt);
  EXPECT_EQ(history_payloads(), (std::vector<std::string>{R"("1700000000000-1")", "null"}));
}

TEST_F(HistoryShellTest, DeleteAndUndoWorkOnTheSharedState) {
  FakeClock clock;
  ScopedClock scoped(clock);
  fs::path folder = *platform.folders.data / "Recordings";
  auto shared = std::make_shared<Shared>(Settings{}, nullptr, sound::SoundSender{}, history::HistoryStore(folder));
  auto app = shell_history(shared);
  auto rec = app->store().start_recording(1'000);
  ASSERT_TRUE(rec.has_value());
  app->store().set_result(rec->entry, std::string("dictated"));
  *shared->last_text.lock() = "dictated";
  *shared->last_text_id.lock() = "1000";

  history::delete_entry(app, "1000");
  EXPECT_FALSE(shared->last_text.lock()->has_value());
  ASSERT_TRUE(shared->pending_undo.lock()->has_value());
  // The deleted text is parked here together with the entry, which is how the undo can put the
  // last text back.
  EXPECT_EQ((*shared->pending_undo.lock())->text, "dictated");
  EXPECT_TRUE(app->store().list_entries().empty());
  auto events = shell.take_events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "history");
  EXPECT_EQ(events[0].payload, "null");
  EXPECT_EQ(events[1].name, "status");

  EXPECT_TRUE(history::undo_delete(*app, "1000"));
  EXPECT_EQ(*shared->last_text.lock(), "dictated");
  EXPECT_EQ(*shared->last_text_id.lock(), "1000");
  EXPECT_EQ(app->store().list_entries().size(), 1u);
  EXPECT_TRUE(logged("ravlen: history: delete undone"));

  // The expiry worker finds the entry restored and leaves it.
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(history::kUndoWindow);
  // One "history" from the undo, one from the worker.
  for (int i = 0; i < 10'000 && history_payloads().size() < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The delete's own event was taken earlier. A second null therefore shows that the worker has
  // run, and the entry must still be listed afterwards.
  EXPECT_EQ(history_payloads(), (std::vector<std::string>{"null", "null"}));
  EXPECT_EQ(app->store().list_entries().size(), 1u);
}

}  // namespace
}  // namespace ravlen::main
