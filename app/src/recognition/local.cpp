/*
 * Turns samples into text piece by piece. Samples enter a buffer and the segmenter in step; each
 * cut takes a piece off the front of the buffer, and speech pieces go to the recogniser. The end
 * of input decodes the tail and joins the texts. The same session serves a thread fed from a queue
 * and a plain call over a whole recording. A job and its thread share one slot, which carries the
 * session in and the result out, and the result may be read only after joining.
 */
#include "recognition/local.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "ravlen/clock.h"
#include "ravlen/fatal.h"
#include "ravlen/log.h"
#include "ravlen/thread.h"
#include "ravlen/utf8.h"

namespace ravlen::local {
namespace {

// A segment whose loudest sample stays below this is silence.
constexpr float kSilentPeak = 1e-4f;

bool is_lower(char32_t c) { return (c >= 'a' && c <= 'z') || u_isULowercase(static_cast<UChar32>(c)); }

char32_t first_char(std::string_view s) {
  size_t p = 0;
  return utf8::next(s, p);
}

// The character before the last one of s (s holds at least two).
char32_t second_to_last_char(std::string_view s) {
  // Decodes from the front because UTF-8 characters differ in width.
  size_t pos = 0;
  char32_t prev = 0, last = 0;
  while (pos < s.size()) {
    prev = last;
    last = utf8::next(s, pos);
  }
  return prev;
}

// Whether the period that ends `fragment` goes when `next` follows it.
bool drop_period(std::string_view fragment, std::string_view next) {
  // "we went." before "home" loses its period; "version 2." keeps it, since a digit is not lower
  // case, and so does "wait..". The length test ensures the two characters that
  // second_to_last_char needs.
  if (!fragment.ends_with('.') || fragment.ends_with("..") || utf8::length(fragment) <= 1) return false;
  return is_lower(second_to_last_char(fragment)) && is_lower(first_char(next));
}

}  // namespace

LocalSession::LocalSession(RecognizerPtr recognizer)
    : segmenter_(segment::SegmentConfig{}),
      recognizer_(std::move(recognizer)),
      cancel_(std::make_shared<std::atomic<bool>>(false)) {}

void LocalSession::push(std::span<const float> samples) {
  buffer_.insert(buffer_.end(), samples.begin(), samples.end());
  for (const segment::Cut& cut : segmenter_.push(samples)) {
    // Cut positions count from the start of the session, buffer_ from drained_. With drained_ at
    // 16000, a cut ending at 24000 takes 8000 samples. A cut at or before drained_ gives 0 instead
    // of wrapping round.
    uint64_t n = cut.end > drained_ ? cut.end - drained_ : 0;
    n = std::min<uint64_t>(n, buffer_.size());
    auto count = static_cast<ptrdiff_t>(n);
    // Must come before the erase, as the span points into buffer_. Pieces without speech are
    // dropped undecoded.
    if (cut.speech) decode_segment(std::span<const float>(buffer_.data(), n));
    buffer_.erase(buffer_.begin(), buffer_.begin() + count);
    drained_ += n;
    cuts_ += 1;
  }
}

void LocalSession::decode_segment(std::span<const float> segment) {
  // After the first error or a cancel, later segments are skipped while push() goes on draining
  // the buffer. The flag is read only here, so a transcription already under way is not
  // interrupted.
  if (segment.empty() || error_ || cancel_->load()) return;
  float peak = 0.0f;
  // A NaN sample never raises the peak, because the comparison with it is false.
  for (float s : segment) peak = std::max(peak, std::abs(s));
  if (!(peak >= kSilentPeak)) return;

  Instant started = clock().now();
  Result<std::string> text = recognizer_->transcribe(segment);
  if (!text) {
    error_ = text.error();
    return;
  }
  double took = std::chrono::duration<double>(clock().now() - started).count();
  logf("ravlen: local segment {:.1f} s decoded in {:.2f} s", static_cast<double>(segment.size()) / kSampleRate, took);
  texts_.push_back(std::move(*text));
}

Result<std::string> LocalSession::finish() && {
  // The tail: always when nothing was cut yet; after a cut only when it
  // holds a speech frame (the unfinished last frame goes with it).
  if (!buffer_.empty() && (cuts_ == 0 || segmenter_.has_pending_speech())) decode_segment(buffer_);
  // An error discards the texts decoded before it. A cancelled session has no error and returns
  // what it had decoded.
  if (error_) return *error_;
  return join_texts(texts_);
}

// Empty texts go first, so each period is judged against the next text that has content: " we
// went. ", "" and "home." give "we went home.". The last fragment keeps its period.
std::string join_texts(const std::vector<std::string>& texts) {
  std::vector<std::string_view> fragments;
  for (const std::string& t : texts) {
    std::string_view trimmed = utf8::trim(t);
    if (!trimmed.empty()) fragments.push_back(trimmed);
  }
  std::string out;
  for (size_t i = 0; i < fragments.size(); ++i) {
    std::string_view fragment = fragments[i];
    if (i + 1 < fragments.size() && drop_period(fragment, fragments[i + 1])) fragment.remove_suffix(1);
    if (i > 0) out += ' ';
    out += fragment;
  }
  return out;
}

Error join_error() { return Error("local recognition crashed"); }

// Owned jointly by the job and the thread, so a detached thread still has a place to write its
// result.
struct LocalJob::Slot {
  std::optional<LocalSession> session;
  Receiver<SampleBlock> blocks;
  std::optional<Result<std::string>> result;  // left empty when the thread died
};

LocalJob::LocalJob(std::thread thread, std::shared_ptr<Slot> slot, CancelFlag cancel)
    : thread_(std::move(thread)), slot_(std::move(slot)), cancel_(std::move(cancel)) {}

LocalJob& LocalJob::operator=(LocalJob&& other) noexcept {
  if (this != &other) {
    // Assigning to a std::thread that is still joinable would terminate the program; the
    // destructor detaches for the same reason.
    detach();
    thread_ = std::move(other.thread_);
    slot_ = std::move(other.slot_);
    cancel_ = std::move(other.cancel_);
  }
  return *this;
}

LocalJob::~LocalJob() { detach(); }

Result<std::string> LocalJob::join() {
  // Joining also makes the thread's write to the slot visible here without a lock. Do not call
  // this after detach(), when nothing waits for that write.
  if (thread_.joinable()) thread_.join();
  if (!slot_ || !slot_->result) return join_error();
  return *slot_->result;
}

void LocalJob::detach() {
  if (thread_.joinable()) thread_.detach();
}

LocalJob spawn_local_thread(RecognizerPtr recognizer, Receiver<SampleBlock> blocks) {
  auto slot = std::make_shared<LocalJob::Slot>();
  slot->session.emplace(std::move(recognizer));
  slot->blocks = std::move(blocks);
  // Copied before the thread starts, because the thread moves the session, flag included, out of
  // the slot.
  CancelFlag cancel = slot->session->cancel_flag();
  auto thread = spawn_named("ravlen-local", [slot] {
    LocalSession session = std::move(*slot->session);
    // Leaves the session with the thread alone, so its engine reference goes when recognition
    // ends, not when the job is destroyed.
    slot->session.reset();
    slot->result = local_thread_main(std::move(session), std::move(slot->blocks));
  });
  if (!thread) fatal(Error("spawn local recognition thread", thread.error()).text());
  return LocalJob(std::move(*thread), std::move(slot), std::move(cancel));
}

Result<std::string> local_thread_main(LocalSession session, Receiver<SampleBlock> blocks) {
  while (std::optional<SampleBlock> block = blocks.recv()) session.push(*block);
  blocks.close();
  return std::move(session).finish();
}

Result<std::string> transcribe_buffer(RecognizerPtr recognizer, std::span<const float> samples) {
  LocalSession session(std::move(recognizer));
  while (!samples.empty()) {
    // The last block may be shorter: 4000 samples go in as 1600, 1600 and 800.
    size_t n = std::min(samples.size(), kBufferChunk);
    session.push(samples.first(n));
    samples = samples.subspan(n);
  }
  return std::move(session).finish();
}

}  // namespace ravlen::local
