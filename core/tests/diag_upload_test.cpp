// Uploads to a fake diagnostics service over real HTTPS on 127.0.0.1 (a test
// CA made here), the queue flows built on them, and a real crash in a child
// process whose report the next run sends.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include "fake_diag_service.h"
#include "ravlen/diag_queue.h"
#include "ravlen/diag_upload.h"
#include "ravlen/files.h"
#include "ravlen/json.h"
#include "test_support.h"

// POSIX leaves this declaration to the program. It is handed to posix_spawn so that the child gets
// the environment of the test process.
extern char** environ;

namespace ravlen::diag {
namespace {

using testing::FakeDiagService;
using testing::HttpResponse;
using Kind = UploadOutcome::Kind;

// Made once, on first use, and shared by the tests. The CA file and both fake services must come
// from the same set, or the client would refuse their certificates.
const tools::TestTls& certs() {
  static tools::TestTls c = tools::make_test_tls();
  return c;
}

// Leaves out build and module base, which are optional.
ReportContext context() {
  ReportContext c;
  c.platform = "linux";
  c.app_version = "0.1.20";
  c.os = "Linux 6.1.0-test";
  c.arch = "x86_64";
  c.install_id = "install-1";
  return c;
}

// The time inside the report is fixed and unrelated to the one in a queue file's name. The
// signature is what the tests use to recognise a report once it arrives.
Report sample(std::string kind, std::string signature) {
  Report r = new_report(context(), kind, 1700000000);
  r.signature = std::move(signature);
  return r;
}

// Two fake HTTPS services, a temporary folder used as the report queue, and a scoped upload
// configuration pointing at them. Each test gets a fresh set, so request counts and body indexes
// start at zero.
class Upload : public ::testing::Test {
 protected:
  Upload() {
    // EXPECT and not ASSERT, because ASSERT returns from the function and cannot be used in a
    // constructor.
    EXPECT_TRUE(files::write_atomic(ca_file, certs().ca_pem).ok());
    config.emplace(UploadConfig{site.base_url(), regional.base_url(), ca_file});
  }
  void use_config(UploadConfig c) {
    // Ends the old scope before the new one starts, so two scoped configurations never overlap.
    config.reset();
    config.emplace(std::move(c));
  }
  // The name alone sets a file's place in the queue and its age. A failed ASSERT leaves just this
  // helper, and the test goes on.
  void queue(const std::string& name, const Report& r) {
    ASSERT_TRUE(files::write_atomic(dir / name, r.to_json()).ok());
  }
  // Names in queue order. The folder also holds ca.pem, which the listing skips because it is not
  // a report name.
  std::vector<std::string> queued() {
    std::vector<std::string> out;
    for (const auto& p : list_report_files(dir.path())) out.push_back(p.filename().string());
    return out;
  }
  json::Json body(size_t i) { return json::Json::parse(site.bodies().at(i)); }

  testing::TempDir dir;
  // Uses dir, so it must be declared after it. Members are destroyed in reverse order, so the
  // configuration declared last goes away before the services it points to.
  fs::path ca_file = dir / "ca.pem";
  FakeDiagService site{certs()};
  FakeDiagService regional{certs()};
  std::optional<ScopedUploadConfigForTests> config;
};

// An answer counts as sent when it is a 200 or 201 with a well-formed id: seven characters after
// the prefix are too few, and an exclamation mark is refused. Other answers below 400, the
// redirect included, become missing(200), whatever their real status. 404 and 405 keep their own
// number, 400 and 413 are final refusals, and 429 and the 5xx answers can be tried again.
TEST_F(Upload, MapsEveryAnswer) {
  struct Case {
    HttpResponse answer;
    UploadOutcome want;
  } cases[] = {
      {{201, R"({"id":"qz-AbC12345"})"}, UploadOutcome::sent("qz-AbC12345")},
      {{200, R"({"id":"qz-AbC12345","extra":1})"}, UploadOutcome::sent("qz-AbC12345")},
      {{201, R"({"id":"qz-1234567"})"}, UploadOutcome::missing(200)},
      {{201, R"({"id":12345678})"}, UploadOutcome::missing(200)},
      {{201, R"({"id":"qz-1234567!"})"}, UploadOutcome::missing(200)},
      {{202, ""}, UploadOutcome::missing(200)},
      {{200, "[\"qz-AbC12345\"]"}, UploadOutcome::missing(200)},
      {{302, "{}"}, UploadOutcome::missing(200)},
      {{400, ""}, UploadOutcome::rejected(400)},
      {{413, ""}, UploadOutcome::rejected(413)},
      {{404, ""}, UploadOutcome::missing(404)},
      {{405, ""}, UploadOutcome::missing(405)},
      {{429, ""}, UploadOutcome::retry("http 429")},
      {{500, ""}, UploadOutcome::retry("http 500")},
      {{502, ""}, UploadOutcome::retry("http 502")},
  };
  Report r = sample("manual", "manual report");
  for (const auto& c : cases) {
    // The answer has to be waiting before the upload asks for it, one for each request.
    site.push_answer(c.answer);
    EXPECT_EQ(upload_report(site.base_url(), r), c.want) << c.answer.status << " " << c.answer.body;
  }
  // Every request was a POST of the report's JSON to /api/diag; the regional host was never asked.
  auto requests = site.requests();
  // One request for each case means that no answer led to a second try and that the redirect was
  // not followed.
  ASSERT_EQ(requests.size(), std::size(cases));
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/api/diag");
  EXPECT_EQ(requests[0].headers["content-type"], "application/json");
  EXPECT_EQ(requests[0].body, r.to_json());
  EXPECT_EQ(regional.request_count(), 0u);
}

// The text inside the quotes is escaped, so a reason with quotes or backslashes still reads as one
// string. An outcome with nothing to carry prints its bare name.
TEST_F(Upload, DebugFormsForTheLog) {
  EXPECT_EQ(UploadOutcome::sent("qz-AbC12345").debug(), R"(Sent("qz-AbC12345"))");
  EXPECT_EQ(UploadOutcome::rejected(400).debug(), "Rejected(400)");
  EXPECT_EQ(UploadOutcome::missing(404).debug(), "Missing(404)");
  EXPECT_EQ(UploadOutcome::retry("say \"hi\"\\").debug(), R"(Retry("say \"hi\"\\"))");
  EXPECT_EQ((ManualOutcome{ManualOutcome::Kind::Queued, {}}).debug(), "Queued");
}

TEST_F(Upload, TriesTheRegionalHostOnlyWhenTheSiteGivesNoAnswer) {
  // The site closes the connection without an answer: the regional host takes it.
  site.push_drop();
  // Slashes at the end are ignored when the base is compared with the configured site. Otherwise
  // this address would count as a foreign one and the regional host would not be tried.
  EXPECT_EQ(upload_report(site.base_url() + "//", sample("manual", "m")).kind, Kind::Sent);
  EXPECT_EQ(regional.request_count(), 1u);

  // An HTTP error from the site is final.
  site.push_status(503);
  EXPECT_EQ(upload_report(site.base_url(), sample("manual", "m")), UploadOutcome::retry("http 503"));
  EXPECT_EQ(regional.request_count(), 1u);

  // A site nobody listens on: connection refused, then the regional host.
  std::string dead = "https://127.0.0.1:" + std::to_string(testing::unused_port());
  // The dead address has to be the configured site, since the fallback applies to that base alone.
  use_config({dead, regional.base_url(), ca_file});
  EXPECT_EQ(upload_report(dead + "/", sample("manual", "m")).kind, Kind::Sent);
  EXPECT_EQ(regional.request_count(), 2u);

  // Any other base is tried alone; with no answer the reason is the client's text.
  UploadOutcome alone = upload_report("https://127.0.0.1:" + std::to_string(testing::unused_port()),
                                      sample("manual", "m"));
  // With no second host to ask, the connection error itself must come back as the reason, not the
  // placeholder text no host.
  EXPECT_EQ(alone.kind, Kind::Retry);
  EXPECT_NE(alone.reason, "no host");
  EXPECT_FALSE(alone.reason.empty());
  EXPECT_EQ(regional.request_count(), 2u);
}

TEST_F(Upload, VerifiesThePeer) {
  // Without the test CA the fake's certificate is not trusted: no request gets through.
  use_config({site.base_url(), regional.base_url(), std::nullopt});
  // The TLS handshake fails before any HTTP is sent, so neither service counts a request. The
  // regional host uses the same test CA and is refused in the same way.
  EXPECT_EQ(upload_report(site.base_url(), sample("manual", "m")).kind, Kind::Retry);
  EXPECT_EQ(site.request_count(), 0u);
  EXPECT_EQ(regional.request_count(), 0u);
  // Plain HTTP is never spoken.
  use_config({site.base_url(), regional.base_url(), ca_file});
  std::string plain = "http://127.0.0.1:" + std::to_string(site.port());
  UploadOutcome out = upload_report(plain, sample("manual", "m"));
  EXPECT_EQ(out.kind, Kind::Retry);
  // The refusal must name the scheme in its reason, and the counter below shows that nothing
  // reached the service.
  EXPECT_NE(out.reason.find("http"), std::string::npos) << out.reason;
  EXPECT_EQ(site.request_count(), 0u);
}

TEST_F(Upload, PendingReportsWithAutomaticSendingOffSendOnlyManualOnes) {
  // Six crash reports, all older than the manual one. If skipped files used up the limit of five,
  // the manual report in seventh place would never be reached.
  for (int i = 0; i < 6; ++i) queue(fmt::format("panic-{}-1-{}.json", 1700000000 + i, i), sample("panic", "p"));
  queue("manual-1700000100-1-9.json", sample("manual", "queued manual"));
  auto records = send_pending_reports(dir.path(), site.base_url(), 1700000200, false);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].first.filename(), "manual-1700000100-1-9.json");
  EXPECT_EQ(records[0].second.kind, Kind::Sent);
  EXPECT_EQ(queued().size(), 6u);
  EXPECT_EQ(body(0)["signature"], "queued manual");
}

TEST_F(Upload, PendingReportsTakeFiveFilesOldestFirst) {
  // A "manual-" file with an older name time goes after the "panic-" one.
  queue("manual-1700000000-1-0.json", sample("manual", "second"));
  queue("panic-1699999000-1-1.json", sample("panic", "first"));
  ASSERT_TRUE(files::write_atomic(dir / "manual-1699990000-1-2.json", "not json").ok());  // oldest, unreadable
  for (int i = 0; i < 4; ++i) queue(fmt::format("panic-{}-1-{}.json", 1700000100 + i, 3 + i), sample("panic", "p"));
  auto records = send_pending_reports(dir.path(), site.base_url(), 1700001000, true);
  // The unreadable file is deleted and counts as one of the five.
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(body(0)["signature"], "first");
  EXPECT_EQ(body(1)["signature"], "second");
  EXPECT_EQ(queued(), (std::vector<std::string>{"panic-1700000102-1-5.json", "panic-1700000103-1-6.json"}));
}

TEST_F(Upload, PendingReportsStopAtMissingOrRetryAndDropRejected) {
  for (int i = 0; i < 4; ++i) queue(fmt::format("panic-{}-1-{}.json", 1700000000 + i, i), sample("panic", "p"));
  // Three answers for four files: the refused report is deleted and the run goes on, the sent one
  // is deleted too, and the 404 stops the run with its file kept. The fourth file is never tried,
  // hence three records.
  site.push_status(400);
  site.push_status(201, R"({"id":"qz-AAAABBBB"})");
  site.push_status(404);
  auto records = send_pending_reports(dir.path(), site.base_url(), 1700000100, true);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].second, UploadOutcome::rejected(400));
  EXPECT_EQ(records[1].second, UploadOutcome::sent("qz-AAAABBBB"));
  EXPECT_EQ(records[2].second, UploadOutcome::missing(404));
  EXPECT_EQ(queued(), (std::vector<std::string>{"panic-1700000002-1-2.json", "panic-1700000003-1-3.json"}));

  // The second run starts with the file that stopped the first one. A 429 ends it after one
  // request, and both files stay for later.
  site.push_status(429);
  records = send_pending_reports(dir.path(), site.base_url(), 1700000100, true);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].second, UploadOutcome::retry("http 429"));
  EXPECT_EQ(queued().size(), 2u);
}

TEST_F(Upload, PendingReportsPruneOldFilesFirst) {
  // The name time 1000 is far more than thirty days before the given now, so the file is deleted
  // before the sending starts and is never uploaded.
  queue("panic-1000-1-0.json", sample("panic", "ancient"));
  queue("panic-1700000000-1-1.json", sample("panic", "recent"));
  auto records = send_pending_reports(dir.path(), site.base_url(), 1700000100, true);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(body(0)["signature"], "recent");
  EXPECT_TRUE(queued().empty());
}

TEST_F(Upload, ManualReportAttachesTheFiveOldestCrashReports) {
  for (int i = 0; i < 6; ++i)
    queue(fmt::format("panic-{}-1-{}.json", 1700000000 + i, i), sample("panic", fmt::format("crash {}", i)));
  // Older than the crash reports, yet it must be neither attached nor sent: a manual report picks
  // up panic files alone.
  queue("manual-1699999000-1-9.json", sample("manual", "old manual"));
  ErrorCounts counts{{{"cloud:busy", 3}, {"model:load", 0}}, 0};
  ManualOutcome out = send_manual_report(dir.path(), site.base_url(), context(), counts, 1700000100);
  EXPECT_EQ(out.kind, ManualOutcome::Kind::Sent);
  EXPECT_EQ(out.id, site.issued_ids().at(0));
  json::Json sent = body(0);
  EXPECT_EQ(sent["kind"], "manual");
  EXPECT_EQ(sent["error_counts"], json::Json::parse(R"({"cloud:busy":3})"));
  ASSERT_EQ(sent["attachments"].size(), 5u);
  EXPECT_EQ(sent["attachments"][0]["signature"], "crash 0");
  EXPECT_EQ(sent["attachments"][4]["signature"], "crash 4");
  // The five attached files are deleted after the successful send, because their content has
  // arrived. The sixth crash report did not fit and stays in the queue.
  EXPECT_EQ(queued(), (std::vector<std::string>{"manual-1699999000-1-9.json", "panic-1700000005-1-5.json"}));
}

TEST_F(Upload, ManualReportWithoutAnEndpointIsQueuedAlone) {
  queue("panic-1700000000-1-0.json", sample("panic", "crash"));
  ASSERT_TRUE(files::write_atomic(dir / "panic-1700000001-1-1.json", "{broken").ok());
  // A 404 means there is no endpoint to take the report, and this is the case in which it is kept
  // for later.
  site.push_status(404);
  ManualOutcome out = send_manual_report(dir.path(), site.base_url(), context(), {}, 1700000100);
  EXPECT_EQ(out.kind, ManualOutcome::Kind::Queued);
  // The unreadable crash report was neither attached nor deleted.
  EXPECT_EQ(body(0)["attachments"].size(), 1u);
  auto files = queued();
  ASSERT_EQ(files.size(), 3u);
  // Its time is the newest, so it comes last. It is stored without attachments because the crash
  // reports are still in the queue as files of their own and would otherwise be sent twice.
  EXPECT_TRUE(files[2].starts_with("manual-1700000100-"));
  auto manual = load_report_file(dir / files[2]);
  ASSERT_TRUE(manual.has_value());
  EXPECT_TRUE(manual->attachments.empty());

  // A refusal and a temporary error are both reported as Failed, and neither stores the report, so
  // the queue stays at three files.
  site.push_status(400);
  EXPECT_EQ(send_manual_report(dir.path(), site.base_url(), context(), {}, 1700000100).kind,
            ManualOutcome::Kind::Failed);
  site.push_status(503);
  EXPECT_EQ(send_manual_report(dir.path(), site.base_url(), context(), {}, 1700000100).kind,
            ManualOutcome::Kind::Failed);
  EXPECT_EQ(queued().size(), 3u);
}

TEST_F(Upload, ErrorReportIsSentAtMostDaily) {
  // Nothing but zero counts is nothing to send, even though last_sent is long past.
  ErrorCounts none{{{"cloud:busy", 0}}, 0};
  EXPECT_FALSE(send_error_report(none, site.base_url(), context(), 1700000000).has_value());
  // One second short of a day. The case below, at exactly 86400 seconds, is the first moment a
  // report is due.
  ErrorCounts recent{{{"cloud:busy", 2}}, 1700000000 - 86399};
  EXPECT_FALSE(send_error_report(recent, site.base_url(), context(), 1700000000).has_value());
  EXPECT_EQ(site.request_count(), 0u);

  ErrorCounts due{{{"cloud:busy", 2}, {"other", 1}}, 1700000000 - 86400};
  auto out = send_error_report(due, site.base_url(), context(), 1700000000);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->kind, Kind::Sent);
  EXPECT_EQ(body(0)["signature"], "errors: cloud:busy, other");
  // The counts are passed by reference. A successful send empties them and moves last_sent to now,
  // so the same errors are not reported again.
  EXPECT_TRUE(due.counts.empty());
  EXPECT_EQ(due.last_sent, 1700000000);

  ErrorCounts again{{{"cloud:busy", 2}}, 0};
  site.push_status(502);
  out = send_error_report(again, site.base_url(), context(), 1700000000);
  EXPECT_EQ(*out, UploadOutcome::retry("http 502"));
  // After a failed send both fields are untouched, so the counts are not lost and the next attempt
  // is not held back for a day.
  EXPECT_EQ(again.counts.at("cloud:busy"), 2u);
  EXPECT_EQ(again.last_sent, 0);
}

// The exit code stays at -1 when the child could not be started or was ended by a signal.
struct ChildResult {
  int exit_code = -1;
  std::string stderr_text;
};

// Starts the helper program with its standard error redirected to a file, waits for it to end and
// then reads that file. Waiting first matters, as the text may be incomplete while the child is
// still running.
ChildResult run_crash_child(const fs::path& reports, const std::string& mode, const fs::path& err_file) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Opens the file as descriptor 2 in the child. O_TRUNC empties it, so text from an earlier run
  // cannot satisfy a later check.
  posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::string exe = DIAG_CRASH_CHILD;
  std::string folder = reports.string();
  // posix_spawn takes pointers to non-const char and needs a null pointer at the end of the list.
  // The strings behind them must live until the call returns.
  char* argv[] = {exe.data(), folder.data(), const_cast<char*>(mode.c_str()), nullptr};
  pid_t pid = 0;
  ChildResult out;
  if (posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, environ) != 0) return out;
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  waitpid(pid, &status, 0);
  // WEXITSTATUS has a meaning only for a child that exited by itself, so this is asked first.
  if (WIFEXITED(status)) out.exit_code = WEXITSTATUS(status);
  out.stderr_text = files::read_file(err_file, 1 << 20).value_or("");
  return out;
}

// A fatal error on the main thread ends the child with 101. On a spawned thread it ends that
// thread alone: the main thread joins it and returns 0. The message from the main case holds a
// quoted path and an address, and both must be scrubbed from the signature.
TEST_F(Upload, ACrashInAChildProcessIsSentByTheNextRun) {
  struct Case {
    std::string mode;
    int exit_code;
    std::string thread;
    std::string signature_end;
  } cases[] = {
      {"main", 101, "main", ": cannot open «…» for <email>"},
      {"unnamed", 0, "unnamed", ": worker broke"},
      {"named", 0, "ravlen-history", ": history broke"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    // A folder for each mode, so exactly one report is expected in it.
    fs::path reports = dir / ("reports-" + c.mode);
    ChildResult child = run_crash_child(reports, c.mode, dir / "stderr.txt");
    EXPECT_EQ(child.exit_code, c.exit_code);
    // The usual failure text still reaches standard error after the report is written.
    EXPECT_NE(child.stderr_text.find("failed: "), std::string::npos) << child.stderr_text;

    auto files = list_report_files(reports);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(files[0].filename().string().starts_with("panic-"));
    auto report = load_report_file(files[0]);
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->kind, "panic");
    EXPECT_EQ(report->build, "abc1234");
    // The path is relative to the source tree. The line number after the colon is left open, so
    // edits to the child do not break the test.
    EXPECT_TRUE(report->signature.starts_with("panic at core/tests/diag_crash_child.cpp:")) << report->signature;
    EXPECT_TRUE(report->signature.ends_with(c.signature_end)) << report->signature;
    EXPECT_TRUE(report->stack.starts_with("thread: " + c.thread + "\nlocation: core/tests/diag_crash_child.cpp:")) << report->stack;
    EXPECT_NE(report->stack.find("\nmodule base: 0x"), std::string::npos);
    // A backtrace follows: several frames, one a line.
    EXPECT_GT(std::count(report->stack.begin(), report->stack.end(), '\n'), 5);
    // Frames name their module by file name only, never by its folder.
    EXPECT_EQ(report->stack.find(fs::path(DIAG_CRASH_CHILD).parent_path().string()), std::string::npos)
        << report->stack;
    // A frame is written as the module's file name and an offset in hex.
    EXPECT_NE(report->stack.find("diag_crash_child+0x"), std::string::npos);

    // The next run, with automatic sending on, sends it and empties the queue.
    size_t before = site.bodies().size();
    auto records = send_pending_reports(reports, site.base_url(), unix_now(), true);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].second.kind, Kind::Sent);
    // The report was read from the file, sent, and must arrive as the same text, byte for byte.
    EXPECT_EQ(site.bodies().at(before), report->to_json());
    EXPECT_TRUE(list_report_files(reports).empty());
  }
}

}  // namespace
}  // namespace ravlen::diag
