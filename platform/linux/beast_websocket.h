#pragma once
// The WebSocket client on Boost.Beast over OpenSSL.
#include <memory>
#include <mutex>
#include <string>

#include "ravlen/platform/websocket.h"

namespace boost::asio::ssl {
class context;
}

namespace ravlen::platform::os {

class BeastWebSocketConnector final : public WebSocketConnector {
 public:
  // Trusts the system's certificate store.
  BeastWebSocketConnector() = default;

  // Trusts the certificates in `ca_pem` as well. Only tests use this, with a
  // certification authority they make for a loopback server.
  static std::unique_ptr<BeastWebSocketConnector> trusting_extra_ca_for_tests(std::string ca_pem);

  Result<std::unique_ptr<WebSocket>> connect(const WebSocketTarget& target,
                                             const WebSocketLimits& limits) override;

 private:
  std::string extra_ca_pem_;
  std::mutex ctx_mutex_;
  std::shared_ptr<boost::asio::ssl::context> ctx_;  // made at the first TLS connection
};

}  // namespace ravlen::platform::os
