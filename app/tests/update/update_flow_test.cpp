// The update flow around an updater double, with the shell double and a
// fake clock: what a check does to the record, one installation at a time,
// the progress publishing limit, the wait for a dictation, the mirror retry
// and the failure record.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "dictation/step_clock.h"
#include "ravlen/json.h"
#include "shell/shell_fixture.h"
#include "update/mirror.h"
#include "update/update.h"

namespace ravlen::update {
namespace {

using testing::ShellFixture;

// The offer most tests start from. Its host is one that FakeUpdater::hosts pairs with a mirror, so
// a failed download of it may be tried a second time.
const UpdateOffer kOffer{"0.1.21", "https://dl.example/amber-pelican-0.1.21.tar.gz", "sig"};

// An updater whose answers the test sets.
struct FakeUpdater final : Updater {
  Result<std::optional<UpdateOffer>> check() override {
    ++checks;
    return check_result;
  }
  Result<std::shared_ptr<Package>> download(const UpdateOffer& offer, const ChunkFn& on_chunk) override {
    // The address is noted before the callback runs, so a callback can tell the first try from the
    // second by the size of downloads.
    downloads.push_back(offer.url);
    return on_download(offer, on_chunk);
  }
  Status install(const UpdateOffer& offer, const Package&) override {
    installs.push_back(offer.version);
    return install_result;
  }
  // A restart that works would not return, so the double always fails: an installation that
  // succeeds still ends as a failed attempt with this text, and the test can look at what is left.
  Status restart() override {
    ++restarts;
    return Error("exec current/amber-pelican: No such file or directory");
  }
  // The real rule is used, with the hosts of the test, so the flow and the choice of the mirror
  // are tested together.
  std::optional<std::string> retry_url(const std::string& url) const override { return update::retry_url(url, hosts); }

  Result<std::optional<UpdateOffer>> check_result = std::optional<UpdateOffer>();
  // Unless a test replaces it, a download is one chunk of 10 bytes out of 10, then a package of
  // that size. These are the tens found in the log and in the records further down.
  std::function<Result<std::shared_ptr<Package>>(const UpdateOffer&, const ChunkFn&)> on_download =
      [](const UpdateOffer&, const ChunkFn& chunk) -> Result<std::shared_ptr<Package>> {
    chunk(10, 10);
    return std::make_shared<Package>(Fd(), 10);
  };
  Status install_result;
  UpdateHosts hosts{"site.example", "api.example", "dl.example", "mirror.example"};
  std::atomic<int> checks{0};
  std::vector<std::string> downloads;
  std::vector<std::string> installs;
  std::atomic<int> restarts{0};
};

class UpdateFlow : public ::testing::Test, public ShellFixture {
 protected:
  UpdateFlow() {
    shared = make_shared_state();
    // The factory hands out the same updater each time, so its counters add up over several runs.
    // It looks at factory_error at each call, so a test may switch the failure on and off between
    // runs.
    factory = [this]() -> Result<std::shared_ptr<Updater>> {
      if (factory_error) return Error(*factory_error);
      return std::shared_ptr<Updater>(updater);
    };
  }

  // take_events() also empties the double's list, so a call whose result is ignored serves to drop
  // the events seen so far.
  std::vector<json::Json> status_events() {
    std::vector<json::Json> out;
    for (const auto& e : shell.take_events())
      if (e.name == "status") out.push_back(*json::parse_strict(e.payload));
    return out;
  }
  // Both helpers return copies, so no lock is held while a test compares the values.
  std::optional<UpdateInfo> record() { return *shared->update.info.lock(); }
  std::optional<UpdateOffer> handle() { return *shared->update.handle.lock(); }

  std::shared_ptr<Shared> shared;
  std::shared_ptr<FakeUpdater> updater = std::make_shared<FakeUpdater>();
  std::optional<std::string> factory_error;
  UpdaterFactory factory;
};

TEST_F(UpdateFlow, ACheckSetsTheRecordAndTheOfferAsItsTableSays) {
  // What a failed attempt leaves behind. Its error text shows whether a check kept this record or
  // put a fresh one in its place.
  const UpdateInfo failed{"0.1.21", false, false, 0, 0, "update signature: bad"};
  const UpdateOffer newer{"0.1.22", "https://dl.example/amber-pelican-0.1.22.tar.gz", "sig2"};
  struct Case {
    std::string name;
    std::optional<UpdateInfo> record_before;
    bool busy;
    std::optional<std::string> factory_error;
    Result<std::optional<UpdateOffer>> found;
    std::optional<UpdateInfo> record_after;
    std::optional<UpdateOffer> handle_after;
    std::string log;
    size_t publishes;
    int checks;
  };
  // The handle starts as kOffer in each row, so a null handle_after means the check removed it.
  // The version decides about the record: 0.1.21 found again keeps the old error, 0.1.22 replaces
  // it. A check that fails changes neither. While busy, the answer comes from the record alone, so
  // without a record it is "up to date" although an offer is held.
  const std::vector<Case> cases = {
      {"new offer",
       std::nullopt,
       false,
       {},
       std::optional(kOffer),
       UpdateInfo{"0.1.21"},
       kOffer,
       "ravlen: update 0.1.21 available",
       1,
       1},
      {"same version keeps the failed record",
       failed,
       false,
       {},
       std::optional(kOffer),
       failed,
       kOffer,
       "ravlen: update 0.1.21 available",
       1,
       1},
      {"other version gets a fresh record",
       failed,
       false,
       {},
       std::optional(newer),
       UpdateInfo{"0.1.22"},
       newer,
       "ravlen: update 0.1.22 available",
       1,
       1},
      {"no update removes both",
       failed,
       false,
       {},
       std::optional<UpdateOffer>(),
       std::nullopt,
       std::nullopt,
       "ravlen: update: up to date (0.1.20)",
       0,
       1},
      {"check error",
       failed,
       false,
       {},
       Error("no endpoint answered"),
       failed,
       kOffer,
       "ravlen: update check failed: no endpoint answered",
       0,
       1},
      {"updater cannot be built", failed, false, "update signature: public key is not in minisign form",
       std::optional(newer), failed, kOffer,
       "ravlen: update check failed: update signature: public key is not in minisign form", 0, 0},
      {"busy: the record's version, no check",
       failed,
       true,
       {},
       std::optional(newer),
       failed,
       kOffer,
       "ravlen: update 0.1.21 available",
       1,
       0},
      {"busy without a record",
       std::nullopt,
       true,
       {},
       std::optional(newer),
       std::nullopt,
       kOffer,
       "ravlen: update: up to date (0.1.20)",
       0,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    applog::clear_for_tests();
    // Drops the events of the row before, so that publishes counts this row alone.
    status_events();
    *shared->update.info.lock() = c.record_before;
    *shared->update.handle.lock() = kOffer;
    shared->update.busy = c.busy;
    factory_error = c.factory_error;
    updater->checks = 0;
    updater->check_result = c.found;

    check_once(*shared, factory);

    EXPECT_EQ(record(), c.record_after);
    EXPECT_EQ(handle(), c.handle_after);
    EXPECT_EQ(log_count(c.log), 1u);
    // Each check writes exactly one line, whatever its outcome.
    EXPECT_EQ(applog::snapshot().size(), 1u);
    EXPECT_EQ(status_events().size(), c.publishes);
    // Zero both when an installation is running and when the updater could not be built: neither
    // gets as far as asking.
    EXPECT_EQ(updater->checks, c.checks);
  }
}

TEST_F(UpdateFlow, TheCheckThreadWaitsAMinuteThenSixHours) {
  testing::StepClock steps;
  ScopedClock use(steps);
  std::atomic<bool> stop{false};
  // The loop is ended from inside a sleep. The thread sleeps before it checks, so the third sleep
  // is the first to see two checks; the flag goes up there and no third check follows.
  steps.on_sleep([&](Duration) {
    if (updater->checks == 2) stop = true;
  });
  update_thread_main(shared, factory, &stop);
  // In milliseconds: 60'000 is the minute before the first check, and 21'600'000 is 6 times
  // 3'600'000, the wait after each check.
  EXPECT_EQ(steps.take_sleeps(), (std::vector<long>{60'000, 21'600'000, 21'600'000}));
  EXPECT_EQ(updater->checks, 2);
}

TEST_F(UpdateFlow, TwoInstallsAtOnceMakeOneDownload) {
  *shared->update.handle.lock() = kOffer;
  *shared->update.info.lock() = UpdateInfo{"0.1.21"};
  // entered tells the test that the first attempt is inside its download, and release keeps it
  // there while the second one is tried.
  std::promise<void> entered, release;
  auto released = release.get_future().share();
  updater->on_download = [&](const UpdateOffer&, const ChunkFn&) -> Result<std::shared_ptr<Package>> {
    // A promise can be set only once, so a second download would throw here and not pass
    // unnoticed.
    entered.set_value();
    released.wait();
    return Error("connection reset");
  };
  // Without hosts the failed download gets no second address, so one attempt stays one download.
  updater->hosts = {};
  std::thread first([&] { update_install_thread_main(shared, factory); });
  // The log may be emptied only now: what the first attempt writes on its way to the download must
  // not be taken for output of the second.
  entered.get_future().wait();
  applog::clear_for_tests();
  update_install_thread_main(shared, factory);  // returns at once, silently
  EXPECT_TRUE(applog::snapshot().empty());
  release.set_value();
  // After the join nothing else touches the updater, so its list can be read without a lock.
  first.join();
  EXPECT_EQ(updater->downloads.size(), 1u);
  // The updater's error is logged in its own words, with nothing put in front of it.
  EXPECT_EQ(log_count("ravlen: update failed: update download"), 0u);
  EXPECT_EQ(log_count("ravlen: update failed: connection reset"), 1u);
  EXPECT_FALSE(shared->update.busy);
}

TEST_F(UpdateFlow, WithoutAnOfferTheAttemptEndsLeavingFlagAndRecord) {
  *shared->update.info.lock() = UpdateInfo{"0.1.21"};
  update_install_thread_main(shared, factory);
  EXPECT_TRUE(logged("ravlen: update failed: no update"));
  // The record gets no error, because an attempt without an offer ends before it touches the
  // record or publishes anything.
  EXPECT_EQ(record(), UpdateInfo{"0.1.21"});
  EXPECT_FALSE(shared->update.busy);
  EXPECT_TRUE(status_events().empty());
  EXPECT_TRUE(updater->downloads.empty());
}

TEST_F(UpdateFlow, ProgressIsCountedAlwaysAndPublishedOnlyAfterMoreThan250Ms) {
  FakeClock fake;
  ScopedClock use(fake);
  *shared->update.handle.lock() = kOffer;
  *shared->update.info.lock() = UpdateInfo{"0.1.21", false, false, 7, 99, "old failure"};
  std::vector<std::pair<uint64_t, bool>> seen;  // done after each chunk, and whether it published
  updater->on_download = [&](const UpdateOffer&, const ChunkFn& chunk) -> Result<std::shared_ptr<Package>> {
    // Milliseconds before each chunk, and whether the server announced a length.
    const std::vector<std::pair<int, bool>> steps = {{0, true},   {250, true}, {1, true},   {100, true},
                                                     {150, true}, {1, false},  {600, false}};
    for (auto [ms, announced] : steps) {
      fake.advance(std::chrono::milliseconds(ms));
      // The number of events before and after a chunk shows whether that chunk was published.
      size_t before = shell.events().size();
      chunk(1000, announced ? std::optional<uint64_t>(7000) : std::nullopt);
      seen.emplace_back(record()->done, shell.events().size() > before);
    }
    return Error("update signature: signature does not match the package");
  };
  update_install_thread_main(shared, factory);
  // Times since the last publication, which is at first the one at the start: 0, then 250, which
  // is not more than 250, then 251, which publishes. From there 100, 250 and 251, which publishes
  // again, and at last 600. The bytes are added up in each case.
  const std::vector<std::pair<uint64_t, bool>> expected = {{1000, false}, {2000, false}, {3000, true}, {4000, false},
                                                           {5000, false}, {6000, true},  {7000, true}};
  EXPECT_EQ(seen, expected);
  // The last chunk came without a length; a signature failure is not tried again.
  EXPECT_EQ(record(),
            (UpdateInfo{"0.1.21", false, false, 7000, 0, "update signature: signature does not match the package"}));
  EXPECT_EQ(updater->downloads.size(), 1u);
}

TEST_F(UpdateFlow, ADownloadThatEndsDuringADictationWaitsForIt) {
  testing::StepClock steps;
  ScopedClock use(steps);
  *shared->update.handle.lock() = kOffer;
  *shared->update.info.lock() = UpdateInfo{"0.1.21"};
  *shared->phase.lock() = Phase::HandsFree;
  int polls = 0;
  // Each poll is one sleep. The first leaves the phase at HandsFree and the second sets
  // Transcribing, which still counts as dictating; the third sets Ready, and the wait ends after
  // three sleeps of 200 ms.
  steps.on_sleep([&](Duration) {
    if (++polls == 2) *shared->phase.lock() = Phase::Transcribing;
    if (polls == 3) *shared->phase.lock() = Phase::Ready;
    // Nothing is installed while the user dictates.
    EXPECT_TRUE(updater->installs.empty());
  });
  // Drops what was sent before, so the list below begins with the start of this attempt.
  status_events();
  update_install_thread_main(shared, factory);
  EXPECT_EQ(steps.take_sleeps(), (std::vector<long>{200, 200, 200}));
  std::vector<bool> waiting;
  for (const auto& e : status_events()) waiting.push_back(e["update"]["waiting"].get<bool>());
  // Start, waiting, done waiting, then the failed restart.
  EXPECT_EQ(waiting, (std::vector<bool>{false, true, false, false}));
  EXPECT_EQ(updater->installs, std::vector<std::string>{"0.1.21"});
  EXPECT_TRUE(logged("ravlen: update 0.1.21 downloaded (10 bytes), signature ok"));
  EXPECT_TRUE(logged("ravlen: update 0.1.21 installed, restarting"));
  EXPECT_EQ(updater->restarts, 1);
  // A restart that did not happen is a failed attempt that may be tried again.
  EXPECT_EQ(record()->error, "exec current/amber-pelican: No such file or directory");
  EXPECT_TRUE(logged("ravlen: update failed: exec current/amber-pelican: No such file or directory"));
  EXPECT_FALSE(shared->update.busy);
  // The offer stays in place after the failure, since a new attempt needs it.
  EXPECT_EQ(handle(), kOffer);
}

TEST_F(UpdateFlow, AFailedDownloadIsTriedOnceMoreOnlyWhereItsTableSays) {
  struct Case {
    std::string url;
    std::string first_error;
    std::optional<std::string> retried;
  };
  // The hosts work in pairs: site goes to api, dl to mirror. The host is compared without regard
  // to case, and the path and query are carried over. No second try is made when the error
  // mentions a signature in upper or lower case, when the address is not https or names a user, or
  // when the host is not one of those known.
  const std::vector<Case> cases = {
      {"https://site.example/p/a.tar.gz", "update download: connection reset", "https://api.example/p/a.tar.gz"},
      {"https://DL.example/a.tar.gz?x=1", "update download: timed out", "https://mirror.example/a.tar.gz?x=1"},
      {"https://dl.example/a.tar.gz", "Update Signature: made with another key", std::nullopt},
      {"https://dl.example/a.tar.gz", "bad SIGNATURE", std::nullopt},
      {"http://site.example/a.tar.gz", "update download: only https addresses are allowed", std::nullopt},
      {"https://other.example/a.tar.gz", "update download: connection reset", std::nullopt},
      {"https://user@dl.example/a.tar.gz", "update download: connection reset", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url + " / " + c.first_error);
    applog::clear_for_tests();
    *shared->update.handle.lock() = UpdateOffer{"0.1.21", c.url, "sig"};
    *shared->update.info.lock() = UpdateInfo{"0.1.21"};
    updater->downloads.clear();
    std::vector<UpdateInfo> at_second_try;
    updater->on_download = [&](const UpdateOffer&, const ChunkFn& chunk) -> Result<std::shared_ptr<Package>> {
      // The size is 1 during the first try, as the address was added just before. That try gets
      // 500 of 800 bytes and then fails, so the second has old progress to start over from.
      if (updater->downloads.size() == 1) {
        chunk(500, 800);
        return Error(c.first_error);
      }
      // A copy of the record as the second try begins, before any chunk of its own could change
      // it.
      at_second_try.push_back(*record());
      return Error("update download: transfer closed with 300 bytes remaining to read");
    };
    update_install_thread_main(shared, factory);
    std::vector<std::string> expected_urls{c.url};
    if (c.retried) expected_urls.push_back(*c.retried);
    EXPECT_EQ(updater->downloads, expected_urls);
    if (c.retried) {
      EXPECT_TRUE(logged(
          fmt::format("ravlen: update download from {} failed ({}), retrying {}", c.url, c.first_error, *c.retried)));
      // done starts again from 0; the last announced total stays until a chunk brings its own.
      ASSERT_EQ(at_second_try.size(), 1u);
      EXPECT_EQ(at_second_try[0].done, 0u);
      EXPECT_EQ(at_second_try[0].total, 800u);
      // The error of the last try is the one kept; the first one is found only in the log line
      // about the retry.
      EXPECT_EQ(record()->error, "update download: transfer closed with 300 bytes remaining to read");
    } else {
      EXPECT_EQ(log_count("retrying"), 0u);
      EXPECT_EQ(record()->error, c.first_error);
    }
    EXPECT_FALSE(record()->installing);
    EXPECT_FALSE(shared->update.busy);
  }
}

TEST_F(UpdateFlow, AFailedInstallLeavesARecordThatMayBeTriedAgain) {
  *shared->update.handle.lock() = kOffer;
  *shared->update.info.lock() = UpdateInfo{"0.1.21"};
  updater->install_result = Error("update archive: unsafe entry ../x");
  update_install_thread_main(shared, factory);
  // The finished download stays in the record as 10 of 10 bytes, while both flags are down again
  // so that a new attempt can start.
  EXPECT_EQ(record(), (UpdateInfo{"0.1.21", false, false, 10, 10, "update archive: unsafe entry ../x"}));
  EXPECT_TRUE(logged("ravlen: update failed: update archive: unsafe entry ../x"));
  EXPECT_FALSE(shared->update.busy);
  EXPECT_EQ(handle(), kOffer);
  EXPECT_EQ(updater->restarts, 0);
  // The last event already carries the error, so the page learns of the failure without a further
  // publication.
  EXPECT_EQ(status_events().back()["update"]["error"], "update archive: unsafe entry ../x");
}

}  // namespace
}  // namespace ravlen::update
