#include "audio_in_pulse.h"
#include "beast_websocket.h"
#include "os.h"
#include "ravlen/platform/shell.h"

namespace ravlen::platform::os {

void install_defaults() {
  static LinuxFolders folders;
  static LinuxSysInfo sysinfo;
  static SecretServiceStore secrets;
  static BeastWebSocketConnector websockets;
  static PulseAudioIn audio_in;
  install<Folders>(&folders);
  install<SysInfo>(&sysinfo);
  install<SecretStore>(&secrets);
  install<WebSocketConnector>(&websockets);
  install<AudioIn>(&audio_in);
  static std::unique_ptr<Shell> gtk_shell = make_gtk_shell();
  install<Shell>(gtk_shell.get());
}

}  // namespace ravlen::platform::os
