// The cloud session handle and whole-buffer recognition.
#include <algorithm>

#include "ravlen/cloud_session.h"
#include "ravlen/thread.h"

namespace ravlen::cloud_client {
namespace {

// finish() waits in slices so that a clock that tests move by hand is
// looked at often enough; with the system clock a slice costs one wake-up.
constexpr Duration kWaitSlice = std::chrono::milliseconds(50);

constexpr Duration kBufferConnectTimeout = std::chrono::seconds(10);
constexpr Duration kBufferFinishTimeout = std::chrono::seconds(120);
constexpr size_t kPollEvery = 5;

// What the thread gets; std::function needs a copyable callable, the
// connection and the channel ends are not.
struct IoParts {
  std::unique_ptr<platform::WebSocket> ws;
  Receiver<CloudCommand> commands;
  Sender<CloudEvent> events;
  PartialCallback on_partial;
};

}  // namespace

// Connects and writes the start message on the caller's thread, so that message precedes all
// audio; from then on the I/O thread owns the connection. It does not wait for the service to be
// ready, since the I/O loop holds early audio back.
CloudResult<CloudSession> CloudSession::start(std::string_view url, std::string_view token, std::string_view lang,
                                              Duration connect_timeout, PartialCallback on_partial) {
  auto request = request_from_url(url);
  if (!request) return CloudFailure::network(request.error().text());
  auto ws = connect(*request, connect_timeout);
  if (!ws) return CloudFailure::network(ws.error().text());

  StartMsg start{std::string(token), std::string(lang), std::string(kClientId)};
  if (auto st = (*ws)->write_text(client_msg_to_text(start)); !st) return CloudFailure::network(st.error().text());

  auto [cmd_tx, cmd_rx] = channel<CloudCommand>();
  auto [ev_tx, ev_rx] = channel<CloudEvent>();
  auto parts = std::make_shared<IoParts>(IoParts{std::move(*ws), std::move(cmd_rx), std::move(ev_tx),
                                                 std::move(on_partial)});
  auto thread = spawn_named("ravlen-cloud-io", [parts] {
    cloud_io_thread_main(std::move(parts->ws), std::move(parts->commands), std::move(parts->events),
                         std::move(parts->on_partial));
  });
  if (!thread) return CloudFailure::network(thread.error().text());
  thread->detach();  // never joined: its end shows as the event channel closing
  return CloudSession(std::move(cmd_tx), std::move(ev_rx));
}

CloudSession& CloudSession::operator=(CloudSession&& other) noexcept {
  if (this != &other) {
    // Assigning over a live session cancels its stream first. The self-check above keeps a
    // self-assignment from cancelling the session it should keep.
    release();
    commands_ = std::move(other.commands_);
    events_ = std::move(other.events_);
  }
  return *this;
}

CloudSession::~CloudSession() { release(); }

// The order matters: Cancel is queued before the event channel closes, because an I/O thread that
// finds nobody taking events looks for that Cancel in its queue. A second call finds no sender and
// sends nothing.
void CloudSession::release() {
  if (commands_) commands_.send(CancelCmd{});
  commands_.reset();
  events_.close();
}

void CloudSession::send_audio(std::span<const float> samples) {
  if (!commands_) return;
  commands_.send(AudioCmd{pcm16_from_f32(samples)});
}

// Never blocks: it takes queued events until it meets a failure or the queue is empty. Other
// messages are dropped on the way, so it belongs before finish(), which needs the final text. A
// closed channel is not reported here; finish() does that.
std::optional<CloudFailure> CloudSession::poll_failure() {
  if (!events_) return std::nullopt;
  for (;;) {
    auto r = events_.try_recv();
    if (!r.ok()) return std::nullopt;
    if (auto* failure = std::get_if<CloudFailure>(&*r.value)) return std::move(*failure);
    if (auto* err = std::get_if<ErrorMsg>(&std::get<ServerMsg>(*r.value)))
      return CloudFailure::server(std::move(err->code), std::move(err->message));
  }
}

CloudResult<CloudTranscript> CloudSession::finish(Duration timeout) && {
  // Releases the session on every return path, after the result has been built.
  struct Release {
    CloudSession* s;
    ~Release() { s->release(); }
  } release_at_end{this};

  if (commands_) commands_.send(EndCmd{});
  Clock& clk = clock();
  const Instant deadline = clk.now() + timeout;
  std::optional<CloudTranscript> stored;
  for (;;) {
    Instant now = clk.now();
    if (now >= deadline) break;
    // A missing receiver is treated as a closed channel, so the loop handles both in one place.
    auto r = events_ ? events_.recv_timeout(std::min<Duration>(deadline - now, kWaitSlice))
                     : Received<CloudEvent>{RecvStatus::Disconnected, std::nullopt};
    if (r.status == RecvStatus::Timeout) continue;
    if (r.status == RecvStatus::Disconnected) {
      if (stored) return std::move(*stored);
      return CloudFailure::network("connection closed before the final text");
    }
    CloudEvent& ev = *r.value;
    if (auto* failure = std::get_if<CloudFailure>(&ev)) {
      // Once the final text has arrived, a network failure no longer takes it away; it is returned
      // without an error.
      if (stored) return std::move(*stored);
      return std::move(*failure);
    }
    ServerMsg& msg = std::get<ServerMsg>(ev);
    if (auto* fin = std::get_if<FinalMsg>(&msg)) {
      // The text is kept, not returned at once, because the service may still send an error after
      // it. The loop goes on until the channel closes, a failure or error comes, or time runs out.
      stored = CloudTranscript{std::move(fin->text), std::nullopt, fin->audio_s};
    } else if (auto* err = std::get_if<ErrorMsg>(&msg)) {
      auto failure = CloudFailure::server(std::move(err->code), std::move(err->message));
      if (!stored) return failure;
      // An error from the service after the final text travels with the transcript instead of
      // replacing it.
      stored->error = std::move(failure);
      return std::move(*stored);
    }
  }
  if (stored) return std::move(*stored);
  double secs = std::chrono::duration<double>(timeout).count();
  return CloudFailure::network(fmt::format("no final text after {:.1f}s", secs));
}

void CloudSession::cancel() && { release(); }

CloudResult<BufferTranscript> recognize_buffer(std::string_view url, std::string_view token, std::string_view lang,
                                               std::span<const float> samples, uint32_t chunk_ms) {
  auto started = CloudSession::start(url, token, lang, kBufferConnectTimeout, nullptr);
  if (auto* failure = std::get_if<CloudFailure>(&started)) return std::move(*failure);
  CloudSession session = std::move(std::get<CloudSession>(started));

  // Chunks are counted in samples, 16 for each millisecond: 100 ms gives 1600. The minimum of 1
  // keeps the loop below moving when chunk_ms is 0.
  const size_t n = std::max<uint64_t>(1, static_cast<uint64_t>(chunk_ms) * 16);
  size_t index = 0;
  for (size_t offset = 0; offset < samples.size(); offset += n, ++index) {
    // The last chunk may be short: 3500 samples in chunks of 1600 go out as 1600, 1600 and 300.
    session.send_audio(samples.subspan(offset, std::min(n, samples.size() - offset)));
    // Looks for a failure after chunks 0, 5, 10 and so on, so a refused stream stops the queueing
    // early. Returning here destroys the session, which sends the Cancel.
    if (index % kPollEvery == 0) {
      if (auto failure = session.poll_failure()) return std::move(*failure);
    }
  }

  // The measured wait covers finish() alone, not connecting or queueing the audio.
  const Instant before = clock().now();
  auto finished = std::move(session).finish(kBufferFinishTimeout);
  const Duration waited = clock().now() - before;
  if (auto* failure = std::get_if<CloudFailure>(&finished)) return std::move(*failure);
  return BufferTranscript{std::move(std::get<CloudTranscript>(finished)), waited};
}

}  // namespace ravlen::cloud_client
