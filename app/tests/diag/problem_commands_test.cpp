// The problem-report form's commands through the dispatch, with the report
// uploaded to a fake diagnostics service over HTTPS on 127.0.0.1.
#include <gtest/gtest.h>

#include <latch>

#include "capture/recorder_test_util.h"
#include "fake_diag_service.h"
#include "ravlen/diag_upload.h"
#include "ravlen/files.h"
#include "ravlen/utf8.h"
#include "program/dispatch.h"
#include "shell/reply_recorder.h"
#include "shell/shell_fixture.h"
#include "shell/status_snapshot.h"

namespace ravlen::main {
namespace {

using json::Json;

// Calls the form's commands by name and checks three things: the reply, the published status and
// what the fake service received. A command replies before its upload ends, so the tests wait for
// problem_sending to fall before they read the outcome. The gate can hold an upload in the
// service, which lets a test act while a report is on its way. It must be opened again before the
// fixture is torn down, or the service's handler would wait forever.
const tools::TestTls& certs() {
  static tools::TestTls c = tools::make_test_tls();
  return c;
}

using testing::eventually;

struct ProblemCommandsTest : ::testing::Test, testing::ShellFixture {
  ProblemCommandsTest() {
    EXPECT_TRUE(files::write_atomic(platform.dir / "ca.pem", certs().ca_pem).ok());
    auto diag = std::make_shared<Diag>(diag::ReportContext::create("0.1.20", "abc1234", "install-1"),
                                       *platform.folders.state / "reports");
    shared = std::make_shared<Shared>(Settings{}, diag);
    shared->diag->problem_open.store(true);  // the tray opened the form
  }
  // The report worker publishes after its note: let it end before the shell goes.
  ~ProblemCommandsTest() override {
    // Also opens the gate for a test that stopped early. The worker shares ownership of the state,
    // so a use count of 1 means that it has let go.
    release_uploads();
    eventually([&] { return shared.use_count() == 1; });
  }

  // The reply is read as soon as the handler returns. A command that has not answered by then
  // yields an unresolved answer, which fails the comparison.
  testing::RecordingReply::Answer call(std::string_view name, const Json& args = Json::object()) {
    auto reply = std::make_shared<testing::RecordingReply>();
    EXPECT_TRUE(invoke_handler(shared, name, args, reply));
    return reply->answer().value_or(testing::RecordingReply::Answer{false, "<no answer>"});
  }
  // Uploads wait on the server until release_uploads().
  void hold_uploads() {
    // A latch stays open once it reaches zero, so requests after the release pass straight
    // through.
    site.set_on_request([this](const testing::HttpRequest&) { gate.wait(); });
  }
  void release_uploads() {
    // Both a test and the destructor call this. The exchange lets one of them count down, as a
    // latch must not go below zero.
    if (!released.exchange(true)) gate.count_down();
  }
  Json problem_status() { return Json::parse(shared->status_snapshot().serialize()); }
  size_t status_events() {
    size_t n = 0;
    // The comparison adds 1 for a status event and 0 for another.
    for (const auto& e : shell.events()) n += e.name == "status";
    return n;
  }

  testing::FakeDiagService site{certs()};
  testing::FakeDiagService regional{certs()};
  diag::ScopedUploadConfigForTests config{{site.base_url(), regional.base_url(), platform.dir / "ca.pem"}};
  std::latch gate{1};
  std::atomic<bool> released{false};
  std::shared_ptr<Shared> shared;
};

TEST_F(ProblemCommandsTest, ASentReportLeavesItsIdAndTheDescriptionIsCut) {
  std::string description = "  ";
  // Half of the characters take two bytes, so 5000 characters are 7500 bytes and a cut made by
  // bytes would show.
  for (int i = 0; i < 5000; ++i) description += i % 2 ? "ы" : "a";
  description += "\n";
  EXPECT_EQ(call("problem_send", {{"email", " anna@example.com "}, {"text", description}}),
            (testing::RecordingReply::Answer{true, "null"}));
  ASSERT_TRUE(eventually([&] { return !shared->diag->problem_sending.load(); }));
  ASSERT_TRUE(eventually([&] { return status_events() == 2; }));  // sending, then the outcome

  ASSERT_EQ(site.issued_ids().size(), 1u);
  Json note = problem_status()["problem_note"];
  EXPECT_EQ(note["state"], "sent");
  EXPECT_EQ(note["id"], site.issued_ids()[0]);
  EXPECT_TRUE(problem_status()["problem_open"].get<bool>());  // the form shows the outcome
  Json body = Json::parse(site.bodies().at(0));
  const std::string sent = body["description"].get<std::string>();
  // 4000 characters: the first 3999 of the trimmed text and a "…".
  EXPECT_EQ(utf8::length(sent), 4000u);
  ASSERT_TRUE(sent.ends_with("\u2026"));
  // Skips the two leading spaces of the input and the three bytes of the "…". The 3999 kept
  // characters are 2000 "a" and 1999 "ы", 5998 bytes in all.
  EXPECT_TRUE(description.substr(2).starts_with(sent.substr(0, sent.size() - 3)));
  EXPECT_EQ(body["contact_email"], "anna@example.com");
}

TEST_F(ProblemCommandsTest, TwoQuickSendsMakeOneUpload) {
  hold_uploads();
  const Json args = {{"email", "anna@example.com"}, {"text", "The microphone stops after a minute."}};
  // Resolves while the service still holds the upload: the reply means that the report was taken
  // on, not that it arrived.
  EXPECT_TRUE(call("problem_send", args).resolved);
  EXPECT_TRUE(problem_status()["problem_sending"].get<bool>());
  // The repeated call gets the same success as the first, not an error.
  EXPECT_EQ(call("problem_send", args), (testing::RecordingReply::Answer{true, "null"}));
  EXPECT_EQ(status_events(), 1u);  // the second call published nothing
  release_uploads();
  ASSERT_TRUE(eventually([&] { return !shared->diag->problem_sending.load(); }));
  EXPECT_EQ(site.request_count(), 1u);
  EXPECT_EQ(problem_status()["problem_note"]["state"], "sent");
}

TEST_F(ProblemCommandsTest, ClosingWhileSendingLetsTheReportGoOn) {
  *shared->diag->problem_note.lock() = ProblemNote{"old@example.com", std::nullopt, "failed"};
  hold_uploads();
  EXPECT_TRUE(call("problem_send", {{"email", "anna@example.com"}, {"text", "Nothing gets pasted anywhere"}}).resolved);
  EXPECT_EQ(problem_status()["problem_note"], nullptr);  // the earlier outcome is gone
  // The close has to come while the upload is under way, so the request must have reached the
  // service first.
  ASSERT_TRUE(eventually([&] { return site.request_count() == 1; }));

  // Drops the event of the send, so that the count below is that of the close alone.
  shell.take_events();
  EXPECT_EQ(call("problem_close"), (testing::RecordingReply::Answer{true, "null"}));
  Json closed = problem_status();
  EXPECT_FALSE(closed["problem_open"].get<bool>());
  EXPECT_TRUE(closed["problem_sending"].get<bool>());
  EXPECT_EQ(status_events(), 1u);

  release_uploads();
  ASSERT_TRUE(eventually([&] { return !shared->diag->problem_sending.load(); }));
  Json after = problem_status();
  // The outcome is recorded although the form was closed, and recording it does not open the form
  // again.
  EXPECT_EQ(after["problem_note"]["state"], "sent");
  EXPECT_EQ(after["problem_note"]["id"], site.issued_ids().at(0));
  EXPECT_FALSE(after["problem_open"].get<bool>());
}

}  // namespace
}  // namespace ravlen::main
