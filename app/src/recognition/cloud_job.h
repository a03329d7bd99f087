#pragma once
// The live cloud job: one thread "ravlen-cloud-job" per dictation recorded
// with the cloud engine. It streams the recording's chunks to the service
// while the user speaks and sends its one result (the final text, or the
// failure) when the recording has ended. A refusal that arrives while the
// user still speaks goes at once into the early-error slot, which the
// dictation thread looks at on every tick.
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ravlen/channel.h"
#include "ravlen/fatal.h"
#include "recognition/cloud.h"

namespace ravlen::cloud {

// Written by the job only, and only with a refusal (never "server" or
// "busy"); read as a copy by the dictation thread, never cleared.
using CloudEarlyError = Guarded<std::optional<CloudFailure>>;
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// Lets the partial texts of one job through until its owner closes it; once
// close() has returned, no partial text of that job reaches the status.
class PartialGate {
 public:
  // Runs `show` unless the gate is closed, holding the gate meanwhile.
  template <typename F>
  void pass(F&& show) {
    std::lock_guard l(mutex_);
    if (open_) show();
  }
  void close() {
    std::lock_guard l(mutex_);
    open_ = false;
  }

 private:
  std::mutex mutex_;
  bool open_ = true;
};

// What the job is given; it owns all of it from then on.
struct CloudJobInputs {
  Receiver<std::vector<float>> chunks;
  Sender<CloudOutcome> result;
  std::string lang;  // "ru" or "en"
  CloudAccount account;
  std::shared_ptr<CloudEarlyError> early;
  CancelFlag cancel;
  cloud_client::PartialCallback on_partial;
};

// What the dictation thread keeps of a running job.
struct CloudJob {
  Receiver<CloudOutcome> result;
  CancelFlag cancel;
  std::shared_ptr<CloudEarlyError> early;
  std::shared_ptr<PartialGate> partials;

  // Lets go of the job: its later result and partial texts are dropped.
  void let_go();
  // Sets the cancel flag, then lets go.
  void cancel_job();
};

// A new job's inputs and the handle kept of it; `show_partial` gets the
// partial texts while the handle's gate is open.
struct CloudJobParts {
  CloudJobInputs inputs;
  CloudJob handle;
};
CloudJobParts make_cloud_job(Receiver<std::vector<float>> chunks, std::string lang, CloudAccount account,
                             std::function<void(const std::string&)> show_partial);

// Starts the job on a detached "ravlen-cloud-job"; fatal "spawn cloud job"
// when the thread cannot start.
void spawn_cloud_job(CloudJobInputs inputs);

}  // namespace ravlen::cloud

namespace ravlen::main {
// The job's body: token, connection, streaming, then finish or cancel; the
// outcome leaves only through the result sender.
void cloud_job_thread_main(cloud::CloudJobInputs inputs);
}  // namespace ravlen::main
