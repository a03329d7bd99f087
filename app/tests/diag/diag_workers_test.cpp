// The diagnostics workers against a fake diagnostics service over HTTPS on
// 127.0.0.1: the flush and its settlement of the counters, the hourly thread
// on a fake clock, the manual and problem reports with their notes.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "diag/diag.h"
#include "diag/diag_workers.h"
#include "fake_diag_service.h"
#include "ravlen/applog.h"
#include "ravlen/diag_queue.h"
#include "ravlen/files.h"
#include "ravlen/log.h"
#include "test_support.h"

namespace ravlen {
namespace {

using testing::FakeDiagService;

// Runs the report workers against two local HTTPS services, with a fake clock for time and a
// temporary state folder for queued reports. Some tests call flush directly and can check at once.
// The others go through the hourly thread, the manual report or the problem report, which finish
// their work on another thread, so they wait with eventually before they look. What is checked is
// the host's Diag, the files in the reports folder and the requests the service recorded. The
// certificates are made once and shared, because the services and the CA file must agree.
const tools::TestTls& certs() {
  static tools::TestTls c = tools::make_test_tls();
  return c;
}

using testing::eventually;

struct TestHost final : DiagHost {
  explicit TestHost(fs::path dir) : d(diag::ReportContext::create("0.1.20", "abc1234", "install-1"), std::move(dir)) {}
  Diag& diag() override { return d; }
  // Called from the worker's thread, hence the atomics. The count rises at the start of a pass, so
  // it tells that a pass has begun, not that it is over.
  bool diag_auto() override {
    ++auto_reads;
    return automatic;
  }
  void publish_state() override { ++publishes; }
  void show_main_window() override { ++shows; }

  Diag d;
  std::atomic<bool> automatic{true};
  std::atomic<int> auto_reads{0};
  std::atomic<int> publishes{0};
  std::atomic<int> shows{0};
};

class DiagWorkers : public ::testing::Test {
 protected:
  // The CA file has to exist before the first upload, since the upload configuration names this
  // same path.
  DiagWorkers() {
    EXPECT_TRUE(files::write_atomic(platform.dir / "ca.pem", certs().ca_pem).ok());
    host = std::make_shared<TestHost>(reports);
  }
  // Puts a report straight into the folder, as if left by an earlier run. A failed ASSERT here
  // leaves this helper but not the calling test.
  void queue(const std::string& name, const std::string& signature) {
    diag::Report r = diag::new_report(host->d.context, "panic", 1700000000);
    r.signature = signature;
    ASSERT_TRUE(files::create_dirs(reports).ok());
    ASSERT_TRUE(files::write_atomic(reports / name, r.to_json()).ok());
  }
  json::Json body(size_t i) { return json::Json::parse(site.bodies().at(i)); }

  testing::FakePlatform platform;
  FakeClock fake;  // wall time 1700000000
  // Declared after the clock it installs, so it is taken out before that clock is destroyed.
  ScopedClock scoped{fake};
  fs::path reports = *platform.folders.state / "reports";
  FakeDiagService site{certs()};
  FakeDiagService regional{certs()};
  // Needs the addresses of both services, so it must stay below them.
  diag::ScopedUploadConfigForTests config{{site.base_url(), regional.base_url(), platform.dir / "ca.pem"}};
  std::shared_ptr<TestHost> host;
};

TEST_F(DiagWorkers, FlushTakesTheSentCountsOffAndKeepsThoseCountedMeanwhile) {
  Diag& d = host->d;
  for (int i = 0; i < 3; ++i) d.count_error("cloud:busy");
  d.count_error("paste:elevated");
  // Two more failures are counted while the report is on its way.
  site.set_on_request([&](const testing::HttpRequest&) {
    // Runs on the service's side while flush still waits for its answer, so counting must work
    // during an upload.
    d.count_error("cloud:busy");
    d.count_error("cloud:busy");
  });
  d.flush(diag::site_base(), true);
  ASSERT_EQ(site.bodies().size(), 1u);
  EXPECT_EQ(body(0)["kind"], "error");
  // The paste error travels under "other", not under its own name.
  EXPECT_EQ(body(0)["error_counts"], json::Json::parse(R"({"cloud:busy":3,"other":1})"));
  // Five busy errors were counted by now and three were sent, so 5 - 3 = 2 stay. The paste error
  // falls to 1 - 1 = 0 and its entry is removed. The time is the fake clock's.
  EXPECT_EQ(d.snapshot_counts(), (diag::ErrorCounts{{{"cloud:busy", 2}}, 1700000000}));
  EXPECT_EQ(*files::read_file(reports / "errors.json", 1 << 24), R"({"counts":{"cloud:busy":2},"last_sent":1700000000})");

  // Not due again within a day.
  site.set_on_request(nullptr);
  // Two errors are waiting, but the fake clock has not moved since the last report.
  d.flush(diag::site_base(), true);
  EXPECT_EQ(site.bodies().size(), 1u);
}

TEST_F(DiagWorkers, FlushKeepsTheCountsWhenTheServiceCannotTakeThem) {
  Diag& d = host->d;
  for (int i = 0; i < 5; ++i) d.count_error("cloud:busy");
  site.push_status(503);
  d.flush(diag::site_base(), true);
  // The refused report takes nothing off and leaves the time of the last report at 0.
  EXPECT_EQ(d.snapshot_counts(), (diag::ErrorCounts{{{"cloud:busy", 5}}, 0}));
  // Automatic sending off: no error report at all.
  d.flush(diag::site_base(), false);
  EXPECT_EQ(site.request_count(), 1u);
}

TEST_F(DiagWorkers, DiagThreadPassesFifteenSecondsAfterStartThenHourly) {
  host->automatic = false;
  queue("panic-1700000000-1-0.json", "crash");
  std::atomic<bool> stop{false};
  std::thread t([&] { main::diag_thread_main(host, &stop); });
  // The clock may move only once the thread sleeps; an earlier advance would not count towards its
  // 15 seconds.
  ASSERT_TRUE(fake.wait_for_sleepers(1));
  fake.advance(14s);
  EXPECT_EQ(host->auto_reads, 0);

  fake.advance(1s);
  ASSERT_TRUE(eventually([&] { return host->auto_reads == 1; }));
  ASSERT_TRUE(fake.wait_for_sleepers(1));  // back asleep: the pass is over
  // Automatic sending was off: the crash report waits.
  EXPECT_EQ(site.request_count(), 0u);
  EXPECT_EQ(diag::list_report_files(reports).size(), 1u);

  // The setting is read again at the next pass, an hour after the last one ended.
  host->automatic = true;
  // One second short of the hour, so the next advance lands exactly on it.
  fake.advance(3599s);
  EXPECT_EQ(host->auto_reads, 1);
  fake.advance(1s);
  ASSERT_TRUE(eventually([&] { return host->auto_reads == 2; }));
  ASSERT_TRUE(fake.wait_for_sleepers(1));
  EXPECT_EQ(site.request_count(), 1u);
  EXPECT_TRUE(diag::list_report_files(reports).empty());

  stop = true;
  // The flag is set before the clock moves, so the woken thread finds it and join can return.
  fake.advance(3600s);
  t.join();
}

TEST_F(DiagWorkers, ManualReportRunsOnceAtATimeAndLeavesANote) {
  // The service holds the first request until the test lets it go.
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  site.set_on_request([&](const testing::HttpRequest&) {
    std::unique_lock l(m);
    // The predicate covers a release that comes before the wait.
    cv.wait(l, [&] { return release; });
  });
  queue("panic-1700000000-1-0.json", "crash");
  *host->d.diag_note.lock() = DiagNote{"failed", std::nullopt};

  main::send_manual_report(host);
  // The flag is up and the old note cleared by the time the call returns, so neither check has to
  // wait.
  EXPECT_TRUE(host->d.diag_sending);
  EXPECT_FALSE(host->d.diag_note.lock()->has_value());
  // Makes sure the first report is in flight when the second click comes.
  ASSERT_TRUE(eventually([&] { return site.request_count() == 1; }));
  main::send_manual_report(host);  // a second click while sending: ignored
  {
    std::lock_guard l(m);
    release = true;
  }
  cv.notify_all();

  ASSERT_TRUE(eventually([&] { return !host->d.diag_sending; }));
  // One publish for the start and one for the outcome; the ignored click adds none.
  ASSERT_TRUE(eventually([&] { return host->publishes == 2; }));
  EXPECT_EQ(site.request_count(), 1u);
  EXPECT_EQ(*host->d.diag_note.lock(), (DiagNote{"sent", site.issued_ids().at(0)}));
  EXPECT_EQ(host->shows, 1);
  // The queued crash report went along as the attachment, so one request emptied the folder.
  EXPECT_EQ(body(0)["attachments"].size(), 1u);
  EXPECT_TRUE(diag::list_report_files(reports).empty());
}

TEST_F(DiagWorkers, ManualReportWithoutEndpointIsQueued) {
  site.push_status(405);
  main::send_manual_report(host);
  ASSERT_TRUE(eventually([&] { return !host->d.diag_sending; }));
  EXPECT_EQ(*host->d.diag_note.lock(), (DiagNote{"queued", std::nullopt}));
  auto files = diag::list_report_files(reports);
  ASSERT_EQ(files.size(), 1u);
  // The number in the name is the fake clock's wall time in seconds.
  EXPECT_TRUE(files[0].filename().string().starts_with("manual-1700000000-"));
}

TEST_F(DiagWorkers, ProblemReportSendsAScrubbedLogTail) {
  // The log is shared by the whole process, so lines from earlier tests would end up in the tail.
  applog::clear_for_tests();
  std::string home = platform.folders.profile->string();
  log("ravlen: starting 0.1.20");
  log("ravlen: settings read from " + home + "/.config/Amber Pelican/settings.json");
  log("ravlen: signed in as bob.smith@example.org (code sent to <bob@example.org>)");

  ASSERT_TRUE(main::problem_send(host, " anna@example.com ", "  The microphone stops after a minute. ").ok());
  ASSERT_TRUE(eventually([&] { return !host->d.problem_sending; }));
  ASSERT_TRUE(eventually([&] { return host->publishes == 2; }));
  // The note keeps the address as typed, spaces included, while the report below carries it
  // trimmed.
  EXPECT_EQ(*host->d.problem_note.lock(), (ProblemNote{" anna@example.com ", site.issued_ids().at(0), "sent"}));

  json::Json sent = body(0);
  EXPECT_EQ(sent["kind"], "user_report");
  EXPECT_EQ(sent["description"], "The microphone stops after a minute.");
  EXPECT_EQ(sent["contact_email"], "anna@example.com");
  std::string tail = json::dump(sent["log_tail"]);
  EXPECT_EQ(tail.find(home), std::string::npos) << tail;
  EXPECT_EQ(tail.find('@'), std::string::npos) << tail;
  EXPECT_NE(tail.find("~/.config/Amber Pelican/settings.json"), std::string::npos) << tail;
  EXPECT_NE(tail.find("signed in as <email> (code sent to <"), std::string::npos) << tail;
  // Nothing is queued for a problem report, whatever the answer.
  EXPECT_FALSE(fs::exists(reports));
}

TEST_F(DiagWorkers, FailedProblemReportIsNotQueued) {
  site.push_status(404);
  ASSERT_TRUE(main::problem_send(host, "anna@example.com", "Nothing gets pasted into the editor").ok());
  ASSERT_TRUE(eventually([&] { return !host->d.problem_sending; }));
  // Unlike a manual report, which waits in the folder after a 405, this one leaves just a note
  // with the address and no id.
  EXPECT_EQ(*host->d.problem_note.lock(), (ProblemNote{"anna@example.com", std::nullopt, "failed"}));
  EXPECT_TRUE(diag::list_report_files(reports).empty());
}

}  // namespace
}  // namespace ravlen
