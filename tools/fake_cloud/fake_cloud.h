#pragma once
// A stand-in for the cloud recognition service, for tests and benchmarks.
//
// It listens on 127.0.0.1 (a port the system picks), plain or with TLS, and
// plays one script on every connection: wait for frames from the client,
// send text, binary and ping frames, close with or without a status, or drop
// the TCP connection. After the script it keeps reading until the client
// goes. Every frame it receives is recorded, with the handshake request.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "test_tls.h"

namespace ravlen::tools {

struct ScriptStep {
  enum class Op {
    WaitText,      // until a text frame whose JSON "type" is `text` arrives
    WaitBinaries,  // until `count` binary frames have arrived in all
    SendText,
    SendBinary,
    Ping,          // payload `text`
    Close,         // Close frame: `code` (none: no status) and reason `text`
    Drop,          // end the TCP connection without a Close frame
    WaitSignal,    // until the test calls signal()
  };
  Op op;
  std::string text;
  std::optional<uint16_t> code;
  size_t count = 0;
};

using Script = std::vector<ScriptStep>;

namespace step {
ScriptStep wait_for(std::string type);
ScriptStep wait_binaries(size_t count);
ScriptStep send(std::string text);
ScriptStep send_binary(std::string bytes);
ScriptStep ping(std::string payload);
ScriptStep close(std::optional<uint16_t> code, std::string reason = {});
ScriptStep drop();
ScriptStep wait_signal();
}  // namespace step

struct ReceivedFrame {
  enum class Kind { Text, Binary, Close, Pong };
  Kind kind;
  std::string payload;                 // Text, Binary, Pong; Close: the reason
  std::optional<uint16_t> close_code;  // Close: none when the frame held no status
  // The frame's size on the wire as the client sent it (header and mask included).
  size_t wire_bytes = 0;
};

// The size on the wire of a one-frame message from a client (header, mask
// and payload).
size_t client_frame_bytes(size_t payload);

struct Handshake {
  std::string target;
  std::string host;
  std::vector<std::string> header_names;  // in the order received
};

class FakeCloudService {
 public:
  // tls: serve wss with this certificate; none: plain ws.
  explicit FakeCloudService(Script script, std::optional<TestTls> tls = std::nullopt);
  ~FakeCloudService();
  FakeCloudService(const FakeCloudService&) = delete;
  FakeCloudService& operator=(const FakeCloudService&) = delete;

  uint16_t port() const { return port_; }
  // "ws://127.0.0.1:{port}/v1/stream" (wss with TLS); `host` replaces the address.
  std::string url(const std::string& host = "127.0.0.1") const;

  size_t connections() const;
  std::vector<ReceivedFrame> frames(size_t connection = 0) const;
  std::optional<Handshake> handshake(size_t connection = 0) const;
  // The text frames of a connection, in order.
  std::vector<std::string> texts(size_t connection = 0) const;

  // Wait (for real, up to `limit`) until a connection has received a text
  // frame of the given type / until the client has ended it. They guard
  // against hangs; tests do not measure time with them.
  bool wait_for_text(const std::string& type, size_t connection = 0,
                     std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  bool wait_ended(size_t connection = 0, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

  // Lets every connection waiting in a WaitSignal step go on.
  void signal();

 private:
  struct Conn;
  void accept_loop();
  void serve(std::shared_ptr<Conn> conn);
  template <class Ws>
  void play(Ws& ws, Conn& conn);

  Script script_;
  std::optional<TestTls> tls_;
  struct Impl;
  std::unique_ptr<Impl> impl_;
  uint16_t port_ = 0;
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  std::vector<std::shared_ptr<Conn>> conns_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
  bool stopping_ = false;
  bool signalled_ = false;
};

}  // namespace ravlen::tools
