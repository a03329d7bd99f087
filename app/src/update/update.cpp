/*
 * Keeps the known update in Shared and installs it on request. A check stores the offer in
 * `handle` and its visible record in `info`; an installation copies the offer, and Attempt carries
 * it through download, waiting, install and restart while updating the record. The `busy` flag
 * joins the two: an installation claims it first, and a check then leaves offer and record to it.
 * A failed attempt releases the flag, while a successful one ends with the process being replaced.
 */
#include "update/update.h"

#include <cctype>

#include "dictation/paste.h"
#include "ravlen/clock.h"
#include "ravlen/fatal.h"
#include "ravlen/log.h"
#include "ravlen/thread.h"
#include "shell/app_config.h"
#include "shell/publish.h"

namespace ravlen::update {
namespace {

std::string ascii_lower(std::string s) {
  // The cast is needed because tolower is undefined for negative values other than EOF.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The steps of one installation attempt; any failure ends in fail().
class Attempt {
 public:
  Attempt(std::shared_ptr<Shared> shared, UpdateOffer offer) : shared_(std::move(shared)), offer_(std::move(offer)) {}

  void run(const UpdaterFactory& factory) {
    // Comes before the factory, so that even a failure to build the updater lands in a record
    // already marked as installing.
    begin();
    auto updater = factory();
    if (!updater) return fail(updater.error().text());
    updater_ = *updater;
    auto package = download_with_retry();
    if (!package) return fail(package.error().text());
    logf("ravlen: update {} downloaded ({} bytes), signature ok", offer_.version, (*package)->size());
    wait_for_dictation();
    if (auto ok = updater_->install(offer_, **package); !ok) return fail(ok.error().text());
    logf("ravlen: update {} installed, restarting", offer_.version);
    // A restart replaces the process without running destructors, so this work has to be done
    // before it.
    shared_->diag->save_if_dirty();
    paste::sync();
    auto restarted = updater_->restart();
    // Reached only when the old process is still running, so either result of restart() counts as
    // a failure.
    fail(restarted ? std::string("restart did not happen") : restarted.error().text());
  }

 private:
  void publish() { main::publish_state(*shared_); }

  void begin() {
    {
      auto info = shared_->update.info.lock();
      if (*info) {
        // The offer being installed names the record (they differ only when
        // a check replaced the offer just before this attempt started).
        (*info)->version = offer_.version;
        (*info)->error.reset();
        (*info)->done = 0;
        (*info)->total = 0;
        (*info)->installing = true;
        (*info)->waiting = false;
      }
    }
    // The lock's block has ended, so the record is not locked while it is published.
    publish();
  }

  Result<std::shared_ptr<Package>> download(const UpdateOffer& offer) {
    last_publish_ = clock().now();
    return updater_->download(offer, [this](uint64_t length, std::optional<uint64_t> total) {
      add_download_progress(*shared_, length, total);
      Instant now = clock().now();
      // Every block is counted but publishing is spaced out: with blocks at 100, 200 and 260 ms
      // after the start, only the third publishes.
      if (now - last_publish_ > kPublishGap) {
        last_publish_ = now;
        publish();
      }
    });
  }

  Result<std::shared_ptr<Package>> download_with_retry() {
    auto package = download(offer_);
    if (package) return package;
    std::string text = package.error().text();
    auto again = updater_->retry_url(offer_.url);
    // A signature refusal is final, and without a second address there is nothing to try; both
    // return the first error.
    if (ascii_lower(text).find("signature") != std::string::npos || !again) return package;
    logf("ravlen: update download from {} failed ({}), retrying {}", offer_.url, text, *again);
    {
      auto info = shared_->update.info.lock();
      // Progress is added block by block, so the second download would otherwise count on top of
      // the first one's bytes.
      if (*info) (*info)->done = 0;
    }
    publish();
    // The new address stays in the offer because install() checks the signed file name against it
    // again.
    offer_.url = *again;
    return download(offer_);
  }

  void set_waiting(bool waiting) {
    {
      auto info = shared_->update.info.lock();
      if (*info) (*info)->waiting = waiting;
    }
    publish();
  }

  void wait_for_dictation() {
    if (!is_dictation_phase(*shared_->phase.lock())) return;
    set_waiting(true);
    // The phase is locked only for each look, not during the sleep, so the dictation can move on.
    do clock().sleep_for(kPhasePoll);
    while (is_dictation_phase(*shared_->phase.lock()));
    set_waiting(false);
  }

  void fail(const std::string& text) {
    // The record shows the failure before the next attempt may start.
    {
      auto info = shared_->update.info.lock();
      if (*info) {
        (*info)->installing = false;
        (*info)->waiting = false;
        (*info)->error = text;
      }
    }
    // Were the flag released first, a new attempt could mark the record as installing and the code
    // above would then clear that mark.
    shared_->update.busy.store(false);
    publish();
    logf("ravlen: update failed: {}", text);
  }

  std::shared_ptr<Shared> shared_;
  UpdateOffer offer_;
  std::shared_ptr<Updater> updater_;
  Instant last_publish_{};
};

}  // namespace

UpdaterFactory build_factory() {
  return [] { return build_updater(build_config()); };
}

// A check that fails leaves an earlier offer and record untouched. During an installation nothing
// is fetched; the recorded version is just logged and published again.
void check_once(Shared& shared, const UpdaterFactory& factory) {
  UpdateState& state = shared.update;
  std::optional<std::string> found;
  if (state.busy.load()) {
    if (auto info = *state.info.lock()) found = info->version;
  } else {
    auto updater = factory();
    if (!updater) return logf("ravlen: update check failed: {}", updater.error().text());
    // A copy that could not install an update is offered none.
    if (auto can = (*updater)->updatable(); !can) {
      *state.handle.lock() = std::nullopt;
      *state.info.lock() = std::nullopt;
      return logf("ravlen: update: not checked: {}", can.error().text());
    }
    auto offer = (*updater)->check();
    if (!offer) return logf("ravlen: update check failed: {}", offer.error().text());
    if (*offer) found = (*offer)->version;
    // An installation that started meanwhile keeps its offer and record.
    {
      auto handle = state.handle.lock();
      // The flag is read again under the lock because an installation may have begun during the
      // fetch. An empty offer clears the old one.
      if (!state.busy.load()) *handle = *offer;
    }
    {
      auto info = state.info.lock();
      if (!state.busy.load()) {
        if (!found)
          *info = std::nullopt;
        else if (!*info || (*info)->version != *found)
          *info = UpdateInfo{*found};
      }
    }
  }
  if (!found) return logf("ravlen: update: up to date ({})", app_config::kVersion);
  logf("ravlen: update {} available", *found);
  main::publish_state(shared);
}

void update_thread_main(std::shared_ptr<Shared> shared, UpdaterFactory factory, const std::atomic<bool>* stop) {
  clock().sleep_for(kFirstCheck);
  // `stop` is looked at only after a sleep, so setting it does not cut a running sleep short.
  while (!(stop && stop->load())) {
    check_once(*shared, factory);
    clock().sleep_for(kCheckInterval);
  }
}

void spawn_update_thread(std::shared_ptr<Shared> shared) {
  // The thread holds its own shared_ptr, so Shared lives as long as the thread does.
  spawn_detached_or_die("ravlen-update", "spawn update check thread",
                        [shared] { update_thread_main(shared, build_factory()); });
}

void update_install_thread_main(std::shared_ptr<Shared> shared, const UpdaterFactory& factory) {
  UpdateState& state = shared->update;
  if (!*state.handle.lock()) return logf("ravlen: update failed: {}", "no update");
  // Of several simultaneous calls one gets false and goes on; the others return without touching
  // the record. Claiming comes before the second look at the offer: a check storing its result
  // either finishes first or sees the flag.
  if (state.busy.exchange(true)) return;
  // Taken again now that the flag keeps the check away from it.
  std::optional<UpdateOffer> offer = *state.handle.lock();
  if (!offer) {
    state.busy.store(false);
    return logf("ravlen: update failed: {}", "no update");
  }
  // Only the copy is moved, so the offer stays in `handle` and a failed installation can be tried
  // again.
  Attempt(shared, std::move(*offer)).run(factory);
}

void spawn_update_install(std::shared_ptr<Shared> shared) {
  auto t = spawn_named("ravlen-update-install", [shared] { update_install_thread_main(shared, build_factory()); });
  if (!t) fatal("spawn update thread");
  t->detach();
}

void add_download_progress(Shared& shared, uint64_t length, std::optional<uint64_t> total) {
  auto info = shared.update.info.lock();
  // Without a record the block is not counted, but the download goes on.
  if (!*info) return;
  (*info)->done += length;
  (*info)->total = total.value_or(0);
}

}  // namespace ravlen::update
