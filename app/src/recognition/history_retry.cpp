/*
 * Runs a stored recording through recognition again and puts the outcome into its history entry.
 * The route is chosen once from the settings; the cloud route may end in the local recogniser, but
 * the local route never turns to the cloud. Text or error travels onward as one Result, so a
 * failure is stored and announced just as a success is.
 */
#include "recognition/history_retry.h"

#include "account/cloud.h"
#include "dictation/notes.h"
#include "history/history_shell.h"
#include "ravlen/log.h"
#include "ravlen/text.h"
#include "ravlen/utf8.h"
#include "recognition/cloud_account.h"
#include "recognition/local.h"
#include "shell/publish.h"
#include "shell/shared.h"

namespace ravlen::main {

namespace {

Result<std::string> recognise_locally(Shared& shared, std::span<const float> samples) {
  // The read lock ends with this statement. The copied pointer keeps the engine in use while the
  // shared one may be replaced.
  RecognizerPtr recognizer = *shared.recognizer.read();
  if (!recognizer) return Error(ui_text(shared, "cloud_offline_no_model"));
  return local::transcribe_buffer(std::move(recognizer), samples);
}

Result<std::string> recognise_in_cloud(Shared& shared, std::span<const float> samples,
                                       const cloud::CloudAccount& account) {
  // Without a token the job ends here with an error; only a failed recognition call can fall back
  // to the local model.
  account::ApiResult<std::string> token = account.token();
  if (!token) return Error(cloud::token_error_text(token.error()));
  const std::string_view lang = cloud::lang_code(shared.ui_language());
  auto result = cloud_client::recognize_buffer(account.url, *token, lang, samples, cloud::kBufferChunkMs);
  if (auto* done = std::get_if<cloud_client::BufferTranscript>(&result)) return std::move(done->transcript.text);

  const cloud::CloudFailure& failure = std::get<cloud::CloudFailure>(result);
  // Counted even when the local model then delivers the text.
  shared.diag->count_error(cloud::error_key(failure));
  {
    // Held for the whole fall-back, so that the model is not replaced
    // under it; taken once only.
    auto loaded = shared.recognizer.read();
    // A refusal by the cloud is not retried locally. Without a loaded model, a transient failure
    // is reported as the cloud's own failure too.
    if (*loaded && !cloud::is_refusal(failure)) return local::transcribe_buffer(*loaded, samples);
  }
  return Error(cloud_failure_note(shared, failure));
}

// Writes the outcome into the entry as it is now (on disk, or in memory when
// it could not be written); an entry deleted meanwhile stays deleted.
void store_outcome(Shared& shared, const std::string& id, const Result<std::string>& outcome) {
  // Held across the lookup and the write, so that a deletion taking the same lock cannot fall
  // between them and have its entry written back.
  auto deletions = shared.history_deletions.lock();
  std::optional<Entry> current = shared.history.find_entry(id);
  if (!current) {
    logf("ravlen: history: {} was deleted meanwhile, result dropped", id);
    return;
  }
  shared.history.set_result(*current, outcome);
}

}  // namespace

void recognise_entry_again(Shared& shared, const Entry& entry, std::span<const float> samples,
                           const cloud::CloudAccount& account) {
  logf("ravlen: history: recognising {} again ({:.1f}s)", entry.id, static_cast<double>(samples.size()) / 16'000.0);
  bool cloud;
  {
    // The lock covers only the choice, not the long recognition; settings changed later do not
    // affect this run.
    auto settings = shared.settings.lock();
    cloud = settings->account.has_value() && settings->engine == Engine::Cloud;
  }
  Result<std::string> outcome =
      cloud ? recognise_in_cloud(shared, samples, account) : recognise_locally(shared, samples);
  if (outcome) {
    outcome = text::postprocess(*outcome, {}, true);
    logf("ravlen: history: recognised {} chars", utf8::length(*outcome));
  } else {
    logf("ravlen: history: recognition failed: {}", outcome.error().text());
  }
  store_outcome(shared, entry.id, outcome);
  // Sent after storing, so that a page reading the entry on this event finds the outcome.
  emit_history(entry.id);
  publish_state(shared);
}

void history_retry_thread_main(std::shared_ptr<Shared> shared, Entry entry, std::vector<float> samples) {
  recognise_entry_again(*shared, entry, samples, program_cloud_account(shared));
}

}  // namespace ravlen::main
