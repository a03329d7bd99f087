/*
 * Runs one cloud recognition on its own thread, from the token to the final text. make_cloud_job
 * splits a job into the inputs the thread owns and the handle the caller keeps; the two halves
 * share the cancel flag, the early-error slot and the gate for partial texts. run_job stops at the
 * first failure, and whatever it returns is sent once through the result channel.
 */
#include "recognition/cloud_job.h"

#include "ravlen/log.h"
#include "ravlen/thread.h"

namespace ravlen::cloud {

void CloudJob::let_go() {
  // Closed first: close() waits for a partial text being shown and blocks later ones. It must not
  // be called from inside that show callback, as the gate's mutex is not recursive.
  if (partials) partials->close();
  result.close();
  cancel.reset();
  early.reset();
  partials.reset();
}

void CloudJob::cancel_job() {
  // Set before let_go drops this pointer; the job sees it through its own copy. After an earlier
  // let_go the pointer is null and no flag is set.
  if (cancel) cancel->store(true);
  let_go();
}

CloudJobParts make_cloud_job(Receiver<std::vector<float>> chunks, std::string lang, CloudAccount account,
                             std::function<void(const std::string&)> show_partial) {
  auto [result_tx, result_rx] = channel<CloudOutcome>();
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  auto early = std::make_shared<CloudEarlyError>("cloud early error");
  auto gate = std::make_shared<PartialGate>();
  cloud_client::PartialCallback on_partial;
  // Without a show function the callback stays empty.
  if (show_partial)
    on_partial = [gate, show = std::move(show_partial)](const std::string& text) { gate->pass([&] { show(text); }); };
  // `early` and `cancel` are copied here and moved into the handle afterwards; the other way round
  // the job would get null pointers.
  CloudJobInputs inputs{std::move(chunks), std::move(result_tx), std::move(lang), std::move(account),
                        early,             cancel,               std::move(on_partial)};
  return {std::move(inputs), CloudJob{std::move(result_rx), std::move(cancel), std::move(early), std::move(gate)}};
}

void spawn_cloud_job(CloudJobInputs inputs) {
  auto held = std::make_shared<CloudJobInputs>(std::move(inputs));
  auto thread = spawn_named("ravlen-cloud-job", [held] { main::cloud_job_thread_main(std::move(*held)); });
  if (!thread) fatal(Error("spawn cloud job", thread.error()).text());
  thread->detach();
}

}  // namespace ravlen::cloud

namespace ravlen::main {

using cloud::CloudFailure;
using cloud::CloudOutcome;
using cloud_client::CloudSession;

namespace {

long long ms_since(Instant start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock().now() - start).count();
}

// Streams until the recording ends; a failure the service or the connection
// reported on the way.
std::optional<CloudFailure> stream(CloudSession& session, cloud::CloudJobInputs& in) {
  // recv gives no value once the chunks have ended, which is the normal way out of this loop.
  while (std::optional<std::vector<float>> chunk = in.chunks.recv()) {
    session.send_audio(*chunk);
    std::optional<CloudFailure> failure = session.poll_failure();
    if (!failure) continue;
    // A code such as "auth" fills the slot and is returned as well; "busy" or a network failure is
    // just returned.
    if (cloud::is_refusal(*failure)) *in.early->lock() = *failure;
    return failure;
  }
  return std::nullopt;
}

CloudOutcome run_job(cloud::CloudJobInputs& in) {
  const Instant t0 = clock().now();
  account::ApiResult<std::string> token = in.account.token();
  if (!token) return cloud::token_failure(token.error());

  auto started = CloudSession::start(in.account.url, *token, in.lang, cloud::kConnectTimeout, in.on_partial);
  if (auto* failure = std::get_if<CloudFailure>(&started)) return std::move(*failure);
  CloudSession session = std::get<CloudSession>(std::move(started));
  logf("ravlen: cloud connected in {} ms", ms_since(t0));

  if (std::optional<CloudFailure> failure = stream(session, in)) {
    // Stop reading: the recorder's later chunks go nowhere.
    in.chunks.close();
    return std::move(*failure);
  }
  // Looked at once, after the chunks have ended, so setting the flag does not itself interrupt the
  // streaming. A cancelled job still gives an outcome.
  if (in.cancel->load()) {
    std::move(session).cancel();
    return CloudFailure::network("cancelled");
  }
  const Instant t1 = clock().now();
  // Uses up the session, which must not be touched afterwards.
  CloudOutcome outcome = std::move(session).finish(cloud::kFinishTimeout);
  if (auto* transcript = std::get_if<cloud::CloudTranscript>(&outcome))
    logf("ravlen: cloud final {:.1f}s audio, {} ms after release", transcript->audio_s, ms_since(t1));
  return outcome;
}

}  // namespace

void cloud_job_thread_main(cloud::CloudJobInputs inputs) {
  CloudOutcome outcome = run_job(inputs);
  // The dictation thread may have given up waiting; the outcome is then dropped.
  (void)inputs.result.send(std::move(outcome));
}

}  // namespace ravlen::main
