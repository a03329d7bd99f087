/*
 * Checks how the focused field is judged to take a password or not, first in the plain polling
 * function and then through a worker thread that answers queued questions. A scripted fake plays
 * the focus service: script() sets its answers, queries() tells how often it was asked, and a gate
 * can hold the worker back just before an answer. Time comes from test clocks, so pauses and the
 * 1.5 second limit need no real waiting. Tests that close the gate must open it and get one more
 * answer before they end, since the worker's hook points into the fixture.
 */
#include "dictation/focus_probe.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

#include "dictation/step_clock.h"
#include "text_fakes.h"

namespace ravlen::main {
namespace {

using platform::FocusedElement;
using testing::FakeFocus;
using testing::StepClock;
using namespace std::chrono_literals;

FocusedElement element(bool password, bool edit, std::string toolkit) {
  return FocusedElement{password, edit, std::move(toolkit)};
}

class FocusProbeTest : public ::testing::Test {
 protected:
  // Takes the state lock because the worker may be reading the script. The last answer also serves
  // further queries: the lasting page case scripts one answer and expects seven queries.
  void script(std::vector<Result<FocusedElement>> answers) {
    std::lock_guard l(focus.state->mutex);
    focus.state->answers = std::move(answers);
    focus.state->queries = 0;
  }
  int queries() {
    std::lock_guard l(focus.state->mutex);
    return focus.state->queries;
  }
  // The worker's next answers wait until unblock().
  void block_answers() {
    {
      std::lock_guard l(gate_mutex);
      blocked = true;
    }
    std::lock_guard l(focus.state->mutex);
    focus.state->before_answer = [this] {
      std::unique_lock gl(gate_mutex);
      // The predicate keeps the worker waiting through a spurious wake-up and lets it pass at once
      // if unblock() ran first. The hook stays installed after unblock() and then simply finds
      // blocked false.
      gate.wait(gl, [this] { return !blocked; });
    };
  }
  void unblock() {
    {
      std::lock_guard l(gate_mutex);
      blocked = false;
    }
    gate.notify_all();
  }

  std::mutex gate_mutex;
  std::condition_variable gate;
  bool blocked = false;

  FakeFocus focus;
  // Built from focus and declared after it, so it is destroyed first.
  platform::ScopedService<platform::Focus> s{focus};
};

TEST_F(FocusProbeTest, Answers) {
  StepClock clk;
  ScopedClock use(clk);
  const FocusedElement page = element(false, false, "Chromium");
  const FocusedElement field = element(false, true, "Chromium");
  const FocusedElement password = element(true, true, "Chromium");
  struct Case {
    const char* name;
    std::vector<Result<FocusedElement>> answers;
    PasswordAnswer answer;
    int queries;
    size_t pauses;  // 50 ms each
  };
  // Only a browser element with neither flag set is asked about again; an edit field, a password
  // field, another toolkit or an error settles the answer. The first query comes without a pause,
  // so queries are one more than pauses: 300 ms in steps of 50 ms make 6 pauses and 7 queries,
  // after which the page counts as No.
  const Case cases[] = {
      {"GTK password entry", {element(true, true, "GTK")}, PasswordAnswer::Yes, 1, 0},
      {"GTK plain entry", {element(false, true, "GTK")}, PasswordAnswer::No, 1, 0},
      {"password without a toolkit", {element(true, true, "")}, PasswordAnswer::Yes, 1, 0},
      {"no toolkit", {element(false, false, "")}, PasswordAnswer::No, 1, 0},
      {"not a browser, not an edit", {element(false, false, "Qt")}, PasswordAnswer::No, 1, 0},
      {"no focused element", {Error("no focused element")}, PasswordAnswer::Undecided, 1, 0},
      {"browser password field", {password}, PasswordAnswer::Yes, 1, 0},
      {"browser text field", {field}, PasswordAnswer::No, 1, 0},
      {"browser page, then the password field", {page, page, password}, PasswordAnswer::Yes, 3, 2},
      {"Firefox page, then a text field", {element(false, false, "Gecko"), field}, PasswordAnswer::No, 2, 1},
      {"browser page for good: passes for 300 ms", {page}, PasswordAnswer::No, 7, 6},
      {"tree stops answering during the passes", {page, Error("timed out")}, PasswordAnswer::Undecided, 2, 1},
  };
  for (const Case& c : cases) {
    script(c.answers);
    clk.take_sleeps();
    auto session = focus.connect();
    ASSERT_TRUE(session);
    EXPECT_EQ(probe_focused_element(session->get(), clk.now()), c.answer) << c.name;
    EXPECT_EQ(queries(), c.queries) << c.name;
    // The parentheses build a list of c.pauses entries of 50, so 2 pauses are compared with {50,
    // 50}. This checks the number of pauses and the length of each.
    EXPECT_EQ(clk.take_sleeps(), std::vector<long>(c.pauses, 50)) << c.name;
  }
  EXPECT_EQ(probe_focused_element(nullptr, clk.now()), PasswordAnswer::Undecided);
}

TEST_F(FocusProbeTest, CallerGetsTheWorkersAnswer) {
  FocusProbe probe;
  script({element(true, true, "GTK")});
  EXPECT_EQ(probe.focused_field_is_password(), PasswordAnswer::Yes);
  script({element(false, true, "GTK")});
  EXPECT_EQ(probe.focused_field_is_password(), PasswordAnswer::No);
  script({Error("no focused element")});
  EXPECT_EQ(probe.focused_field_is_password(), PasswordAnswer::Undecided);
  EXPECT_EQ(focus.connects, 1);
}

TEST_F(FocusProbeTest, UnreachableTreeAnswersUndecided) {
  focus.connect_fails = true;
  FocusProbe probe;
  probe.warm_up();
  EXPECT_EQ(probe.focused_field_is_password(), PasswordAnswer::Undecided);
  EXPECT_EQ(focus.connects, 1);
  EXPECT_EQ(focus.state->warm_ups, 0);
}

TEST_F(FocusProbeTest, WarmUpsShareTheQueueAndStartOneWorker) {
  FocusProbe probe;
  script({element(false, true, "GTK")});
  std::vector<std::thread> pressers;
  for (int i = 0; i < 4; ++i) pressers.emplace_back([&] { probe.warm_up(); });
  // Joining first puts the four warm-ups in the queue ahead of the question. The question waits
  // for its answer, so the counts below are final once it returns.
  for (auto& t : pressers) t.join();
  EXPECT_EQ(probe.focused_field_is_password(), PasswordAnswer::No);
  EXPECT_EQ(focus.connects, 1);
  std::lock_guard l(focus.state->mutex);
  EXPECT_EQ(focus.state->warm_ups, 4);  // all served before the probe behind them
  EXPECT_EQ(focus.state->queries, 1);
}

TEST_F(FocusProbeTest, LateWorkerLeavesTheCallerUndecidedAfterOneAndAHalfSeconds) {
  FakeClock fake;
  ScopedClock use(fake);
  script({element(true, true, "GTK")});
  block_answers();
  FocusProbe probe;
  const Instant start = fake.now();
  // Starts as Yes so that Undecided can only have come from the call.
  PasswordAnswer answer = PasswordAnswer::Yes;
  Instant returned_at = testing::run_while_advancing(fake, [&] { answer = probe.focused_field_is_password(); });
  EXPECT_EQ(answer, PasswordAnswer::Undecided);
  EXPECT_GE(returned_at - start, 1500ms);

  // The late answer goes nowhere; the next question is answered in turn.
  unblock();
  EXPECT_EQ(probe.focused_field_is_password(), PasswordAnswer::Yes);
}

TEST_F(FocusProbeTest, AQuestionAskedAheadIsAnsweredWhenTheAnswerComes) {
  FakeClock fake;
  ScopedClock use(fake);
  script({element(true, true, "GTK")});
  block_answers();
  FocusProbe probe;
  PendingPasswordAnswer pending = probe.ask();
  EXPECT_EQ(pending.poll(), std::nullopt);
  fake.advance(1400ms);
  EXPECT_EQ(pending.poll(), std::nullopt);
  unblock();
  EXPECT_EQ(pending.wait(), PasswordAnswer::Yes);
  EXPECT_EQ(pending.poll(), PasswordAnswer::Yes);

  // Unanswered for 1.5 s: Undecided, and it stays so.
  block_answers();
  // Asked at 1400 ms of fake time, so its limit falls at 2900 ms: the 1.5 s run from the question,
  // not from the start of the probe.
  PendingPasswordAnswer late = probe.ask();
  fake.advance(1500ms);
  EXPECT_EQ(late.poll(), PasswordAnswer::Undecided);
  unblock();
  EXPECT_EQ(late.wait(), PasswordAnswer::Undecided);
  // The next question is answered in turn, so the worker is done with the
  // late one before the test's fakes go.
  EXPECT_EQ(probe.focused_field_is_password(), PasswordAnswer::Yes);
}

}  // namespace
}  // namespace ravlen::main
