#pragma once
// Local segmented recognition: a dictation's samples are cut at pauses by the
// energy segmenter and each finished speech segment is recognised at once,
// so that only the last segment is left when the recording ends; the segment
// texts are then joined into one text.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "ravlen/channel.h"
#include "ravlen/error.h"
#include "ravlen/recognizer.h"
#include "ravlen/segment.h"

namespace ravlen::local {

using SampleBlock = std::vector<float>;
// Set by the session's owner to stop further recognition; read by the session.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

inline constexpr size_t kSampleRate = 16000;
// transcribe_buffer feeds a whole recording in blocks of 0.1 s.
inline constexpr size_t kBufferChunk = 1600;

class LocalSession {
 public:
  // The session keeps its own reference, so the engine outlives a model
  // replaced meanwhile.
  explicit LocalSession(RecognizerPtr recognizer);

  // Buffers the samples, feeds the segmenter and recognises every speech
  // segment it cuts.
  void push(std::span<const float> samples);

  // Recognises what is left and joins the texts; the first recognition
  // error instead when there was one.
  Result<std::string> finish() &&;

  const CancelFlag& cancel_flag() const { return cancel_; }

 private:
  void decode_segment(std::span<const float> segment);

  segment::Segmenter segmenter_;
  std::vector<float> buffer_;
  uint64_t drained_ = 0;  // samples taken off the front of buffer_ so far
  uint64_t cuts_ = 0;
  std::vector<std::string> texts_;
  RecognizerPtr recognizer_;
  std::optional<Error> error_;
  CancelFlag cancel_;
};

// Joins segment texts: each trimmed, empty ones dropped, one space between;
// a sentence period between two lower-case letters is dropped.
std::string join_texts(const std::vector<std::string>& texts);

// The result of a ravlen-local thread that ended through the fatal-error path.
Error join_error();

// The ravlen-local thread of one dictation.
class LocalJob {
 public:
  struct Slot;

  LocalJob() = default;
  LocalJob(std::thread thread, std::shared_ptr<Slot> slot, CancelFlag cancel);
  LocalJob(LocalJob&&) noexcept = default;
  LocalJob& operator=(LocalJob&& other) noexcept;
  ~LocalJob();

  // Waits for the thread: the text, its error, or join_error() when it crashed.
  Result<std::string> join();
  // Lets the thread finish on its own; its result is dropped.
  void detach();
  const CancelFlag& cancel_flag() const { return cancel_; }

 private:
  std::thread thread_;
  std::shared_ptr<Slot> slot_;
  CancelFlag cancel_;
};

// Starts ravlen-local over the queue of sample blocks; it recognises segments
// as blocks arrive and finishes when every sender is gone. A thread that
// cannot be started is fatal.
LocalJob spawn_local_thread(RecognizerPtr recognizer, Receiver<SampleBlock> blocks);

// The thread's body: pushes every block in arrival order, then finishes.
Result<std::string> local_thread_main(LocalSession session, Receiver<SampleBlock> blocks);

// Recognises a whole recording on the calling thread, through a session fed
// in blocks of kBufferChunk samples.
Result<std::string> transcribe_buffer(RecognizerPtr recognizer, std::span<const float> samples);

}  // namespace ravlen::local
