// The `ravlen-cloud-io` thread: the only code that reads from or writes to a
// cloud stream connection.

// g++ 12 warns, wrongly, that the vector inside a moved command variant may
// be used uninitialised. The warning points into the standard headers, so
// this comes before any of them. (clang has no such warning.)
#ifndef __clang__
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <deque>
#include <thread>

#include "ravlen/cloud_session.h"

namespace ravlen::cloud_client {
namespace {

using platform::WsRead;
using platform::WsReadStatus;

// How long the thread looks for the service's reason after a failed write.
constexpr Duration kDrainWindow = std::chrono::milliseconds(500);
// The pause after a read that found nothing, so a quiet connection does not
// spin; commands wait at most one read plus this.
constexpr Duration kIdleSleep = std::chrono::milliseconds(2);

const std::string& end_text() {
  static const std::string text = client_msg_to_text(EndMsg{});
  return text;
}
const std::string& cancel_text() {
  static const std::string text = client_msg_to_text(CancelMsg{});
  return text;
}

class IoLoop {
 public:
  IoLoop(std::unique_ptr<platform::WebSocket> ws, Receiver<CloudCommand> commands, Sender<CloudEvent> events,
         PartialCallback on_partial)
      : ws_(std::move(ws)),
        commands_(std::move(commands)),
        events_(std::move(events)),
        on_partial_(std::move(on_partial)) {}

  void run() {
    for (;;) {
      auto cmd = commands_.try_recv();
      if (cmd.ok()) {
        if (!handle_command(*cmd.value)) return;
        continue;
      }
      // The session is gone without a Cancel: abandon the stream, unless
      // the end was already sent and an answer is on its way.
      if (cmd.status == RecvStatus::Disconnected && !end_sent_) {
        cancel();
        return;
      }
      if (!handle_read(ws_->read())) return;
    }
  }

 private:
  // Each handler returns false when the thread is to end.
  bool handle_command(CloudCommand& cmd) {
    if (auto* audio = std::get_if<AudioCmd>(&cmd)) {
      if (end_sent_) return true;
      if (!ready_) {
        held_.push_back(std::move(audio->pcm));
        return true;
      }
      if (auto st = ws_->write_binary(audio->pcm); !st) return failed_write(st.error());
      return true;
    }
    if (std::holds_alternative<EndCmd>(cmd)) {
      if (!end_time_) end_time_ = clock().now();
      if (!ready_) {
        end_held_ = true;
        return true;
      }
      if (end_sent_) return true;
      if (auto st = ws_->write_text(end_text()); !st) return failed_write(st.error());
      end_sent_ = true;
      return true;
    }
    cancel();
    return false;
  }

  void cancel() {
    (void)ws_->write_text(cancel_text());
    ws_->send_close();
  }

  bool handle_read(const WsRead& r) {
    switch (r.status) {
      case WsReadStatus::Text: {
        auto msg = read_server_msg(r.payload);
        if (!msg) return true;
        return handle_message(std::move(*msg));
      }
      case WsReadStatus::Binary:
        return true;
      case WsReadStatus::Close:
        if (auto err = close_frame_error(r.close_code, r.close_reason)) events_.send(ServerMsg{std::move(*err)});
        return false;
      case WsReadStatus::TimedOut:
        if (end_time_ && clock().now() - *end_time_ > kAnswerWatchdog) {
          events_.send(CloudFailure::network("server did not answer"));
          return false;
        }
        std::this_thread::sleep_for(kIdleSleep);
        return true;
      case WsReadStatus::Closed:
        return false;
      case WsReadStatus::Failed:
        events_.send(CloudFailure::network(r.error.text()));
        return false;
    }
    return false;
  }

  bool handle_message(ServerMsg msg) {
    if (auto* partial = std::get_if<PartialMsg>(&msg)) {
      if (on_partial_) on_partial_(partial->text);
      return true;
    }
    if (std::holds_alternative<ReadyMsg>(msg) && !ready_) {
      // Audio produced before the service was ready goes first, in order,
      // then a requested end; only then does the session hear of it.
      while (!held_.empty()) {
        auto st = ws_->write_binary(held_.front());
        if (!st) {
          held_.clear();
          return failed_write(st.error());
        }
        held_.pop_front();
      }
      if (end_held_ && !end_sent_) {
        if (auto st = ws_->write_text(end_text()); !st) return failed_write(st.error());
        end_sent_ = true;
      }
      if (!events_.send(std::move(msg))) return session_gone();
      ready_ = true;
      return true;
    }
    if (!events_.send(std::move(msg))) return session_gone();
    return true;
  }

  // Nobody takes events any more: the session was let go while this thread
  // was reading. It queues its Cancel before it stops taking events, so look
  // for that Cancel before ending, or it would never reach the service. The
  // audio and end queued before it no longer matter.
  bool session_gone() {
    for (;;) {
      auto cmd = commands_.try_recv();
      if (!cmd.ok()) {
        if (cmd.status == RecvStatus::Disconnected && !end_sent_) cancel();
        return false;
      }
      if (std::holds_alternative<CancelCmd>(*cmd.value)) {
        cancel();
        return false;
      }
    }
  }

  // The service often says why before it drops the connection; that reason
  // is worth more to the user than the write error.
  bool failed_write(const Error& err) {
    if (!drain_incoming(*ws_, events_)) events_.send(CloudFailure::network(err.text()));
    return false;
  }

  std::unique_ptr<platform::WebSocket> ws_;
  Receiver<CloudCommand> commands_;
  Sender<CloudEvent> events_;
  PartialCallback on_partial_;
  std::deque<std::vector<uint8_t>> held_;
  bool ready_ = false;
  bool end_held_ = false;
  bool end_sent_ = false;
  std::optional<Instant> end_time_;
};

}  // namespace

void cloud_io_thread_main(std::unique_ptr<platform::WebSocket> ws, Receiver<CloudCommand> commands,
                          Sender<CloudEvent> events, PartialCallback on_partial) {
  IoLoop(std::move(ws), std::move(commands), std::move(events), std::move(on_partial)).run();
}

bool drain_incoming(platform::WebSocket& ws, const Sender<CloudEvent>& events) {
  auto deadline = std::chrono::steady_clock::now() + kDrainWindow;
  while (std::chrono::steady_clock::now() < deadline) {
    WsRead r = ws.read();
    switch (r.status) {
      case WsReadStatus::Text:
        if (auto msg = read_server_msg(r.payload)) {
          if (auto* err = std::get_if<ErrorMsg>(&*msg)) {
            events.send(ServerMsg{std::move(*err)});
            return true;
          }
        }
        break;
      case WsReadStatus::Close:
        if (auto err = close_frame_error(r.close_code, r.close_reason)) {
          events.send(ServerMsg{std::move(*err)});
          return true;
        }
        return false;
      case WsReadStatus::Binary:
      case WsReadStatus::TimedOut:
        break;
      case WsReadStatus::Closed:
      case WsReadStatus::Failed:
        return false;
    }
  }
  return false;
}

}  // namespace ravlen::cloud_client
