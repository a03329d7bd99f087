/*
 * Connects a websocket under test with the test through one shared FakeWebSocketState. The test
 * queues incoming reads there and looks at what was written, while the socket takes from the queue
 * and records its writes. The waits give up after 5 s and return false.
 */
#include "fake_websocket.h"

#include <chrono>

namespace ravlen::testing {

using platform::WsRead;
using platform::WsReadStatus;

void FakeWebSocketState::push(WsRead r) {
  std::lock_guard l(mutex);
  incoming.push_back(std::move(r));
  cv.notify_all();
}

void FakeWebSocketState::push_text(std::string text) {
  WsRead r{WsReadStatus::Text};
  r.payload = std::move(text);
  push(std::move(r));
}

std::vector<FakeWebSocketState::Written> FakeWebSocketState::written_copy() const {
  std::lock_guard l(mutex);
  return written;
}

bool FakeWebSocketState::wait_destroyed() const {
  std::unique_lock l(mutex);
  return cv.wait_for(l, std::chrono::seconds(5), [&] { return destroyed; });
}

bool FakeWebSocketState::wait_reads(size_t n) const {
  std::unique_lock l(mutex);
  return cv.wait_for(l, std::chrono::seconds(5), [&] { return reads >= n; });
}

bool FakeWebSocketState::wait_written(size_t n) const {
  std::unique_lock l(mutex);
  return cv.wait_for(l, std::chrono::seconds(5), [&] { return written.size() >= n; });
}

FakeWebSocket::~FakeWebSocket() {
  std::lock_guard l(s_->mutex);
  s_->destroyed = true;
  s_->cv.notify_all();
}

WsRead FakeWebSocket::read() {
  // Runs before the lock is taken, so it may push() a message that this same read returns.
  if (s_->on_read) s_->on_read();
  std::lock_guard l(s_->mutex);
  ++s_->reads;
  s_->cv.notify_all();
  // An empty queue answers at once instead of waiting, and such reads count for wait_reads() too.
  if (s_->incoming.empty()) return WsRead{WsReadStatus::TimedOut};
  WsRead r = std::move(s_->incoming.front());
  s_->incoming.pop_front();
  return r;
}

Status FakeWebSocket::write(FakeWebSocketState::Written w) {
  std::lock_guard l(s_->mutex);
  // Failed writes use up an index as well. With fail_writes_from at 2, the writes 0 and 1 pass and
  // later ones fail unrecorded; a negative value lets all pass.
  int index = static_cast<int>(s_->writes++);
  if (s_->fail_writes_from >= 0 && index >= s_->fail_writes_from) return Error(s_->write_error);
  s_->written.push_back(std::move(w));
  s_->cv.notify_all();
  return {};
}

Status FakeWebSocket::write_text(std::string_view text) {
  return write({FakeWebSocketState::Written::Kind::Text, std::string(text)});
}

Status FakeWebSocket::write_binary(std::span<const uint8_t> bytes) {
  return write({FakeWebSocketState::Written::Kind::Binary, std::string(bytes.begin(), bytes.end())});
}

// A close takes a write index like any message, and its failure is dropped as there is no result
// to return.
void FakeWebSocket::send_close() { (void)write({FakeWebSocketState::Written::Kind::Close, {}}); }

}  // namespace ravlen::testing
