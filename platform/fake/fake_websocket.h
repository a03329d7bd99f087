#pragma once
// A scripted WebSocket connection for unit tests: reads hand out queued
// results (a time-out when nothing is queued), writes are recorded and can be
// made to fail from a given write on.
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ravlen/platform/websocket.h"

namespace ravlen::testing {

struct FakeWebSocketState {
  struct Written {
    enum class Kind { Text, Binary, Close };
    Kind kind;
    std::string payload;
  };

  mutable std::mutex mutex;
  mutable std::condition_variable cv;
  std::deque<platform::WsRead> incoming;
  std::vector<Written> written;
  // Writes with this index (0-based, counting every write) or later fail
  // with `write_error`; -1: none fail.
  int fail_writes_from = -1;
  std::string write_error = "Broken pipe";
  // Called at the start of every read, outside the lock.
  std::function<void()> on_read;
  size_t reads = 0;
  size_t writes = 0;
  bool destroyed = false;  // the owner dropped the connection

  void push(platform::WsRead r);
  void push_text(std::string text);
  std::vector<Written> written_copy() const;
  // Wait (for real, up to 5 s) for a condition on the state.
  bool wait_destroyed() const;
  bool wait_reads(size_t n) const;
  bool wait_written(size_t n) const;
};

class FakeWebSocket final : public platform::WebSocket {
 public:
  explicit FakeWebSocket(std::shared_ptr<FakeWebSocketState> state) : s_(std::move(state)) {}
  ~FakeWebSocket() override;
  platform::WsRead read() override;
  Status write_text(std::string_view text) override;
  Status write_binary(std::span<const uint8_t> bytes) override;
  void send_close() override;

 private:
  Status write(FakeWebSocketState::Written w);
  std::shared_ptr<FakeWebSocketState> s_;
};

}  // namespace ravlen::testing
