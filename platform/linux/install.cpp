#include "beast_websocket.h"
#include "os.h"

namespace ravlen::platform::os {

void install_defaults() {
  static LinuxFolders folders;
  static LinuxSysInfo sysinfo;
  static SecretServiceStore secrets;
  install<Folders>(&folders);
  install<SysInfo>(&sysinfo);
  install<SecretStore>(&secrets);
  static BeastWebSocketConnector websockets;
  install<WebSocketConnector>(&websockets);
}

}  // namespace ravlen::platform::os
