#pragma once
// The update flow around the updater: the background check on
// "ravlen-update", the record of the known update that the tray and the
// page show, and one installation attempt at a time on "ravlen-update-install"
// (download with its progress, one retry on a mirror, the wait for a running
// dictation, install and restart).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "ravlen/error.h"
#include "shell/shared.h"
#include "update/updater.h"

namespace ravlen::update {

inline constexpr std::chrono::seconds kFirstCheck{60};
inline constexpr std::chrono::seconds kCheckInterval{21600};
inline constexpr std::chrono::milliseconds kPublishGap{250};
inline constexpr std::chrono::milliseconds kPhasePoll{200};

// Builds an updater for one check or one installation attempt.
using UpdaterFactory = std::function<Result<std::shared_ptr<Updater>>()>;
// The build's updater (build_config()).
UpdaterFactory build_factory();

// Body of "ravlen-update": the first pass 60 s after the start, then one
// every 6 hours. Runs until the process ends, or (tests) until `stop` is set
// and the thread next wakes.
void update_thread_main(std::shared_ptr<Shared> shared, UpdaterFactory factory,
                        const std::atomic<bool>* stop = nullptr);
// One pass of the check thread.
void check_once(Shared& shared, const UpdaterFactory& factory);
// Starts "ravlen-update" with the build's updater; fatal "spawn update check
// thread" when it cannot start. Called by the start-up's setup.
void spawn_update_thread(std::shared_ptr<Shared> shared);

// Starts "ravlen-update-install" and does not wait for it; fatal "spawn
// update thread" when it cannot start. The start-up registers it with
// main::set_update_installer; the command update_install and the tray item
// "update" call it.
void spawn_update_install(std::shared_ptr<Shared> shared);
// One installation attempt.
void update_install_thread_main(std::shared_ptr<Shared> shared, const UpdaterFactory& factory);

// Adds a downloaded block to the record, when there is one: done grows by
// the length, total becomes the announced total (0 when none).
void add_download_progress(Shared& shared, uint64_t length, std::optional<uint64_t> total);

}  // namespace ravlen::update
