#include "atspi_focus.h"
#include "beast_websocket.h"
#include "os.h"
#include "x11_clipboard.h"
#include "x11_input.h"

namespace ravlen::platform::os {

void install_defaults() {
  static LinuxFolders folders;
  static LinuxSysInfo sysinfo;
  static SecretServiceStore secrets;
  static X11Clipboard clipboard;
  static XTestKeyInjection key_injection;
  static X11Foreground foreground;
  // The accessibility helper is installed beside the program.
  static AtspiFocus focus(folders.exe_dir().value_or(".") / "ravlen-a11y");
  install<Folders>(&folders);
  install<SysInfo>(&sysinfo);
  install<SecretStore>(&secrets);
  install<Clipboard>(&clipboard);
  install<KeyInjection>(&key_injection);
  install<Foreground>(&foreground);
  install<Focus>(&focus);
  static BeastWebSocketConnector websockets;
  install<WebSocketConnector>(&websockets);
}

}  // namespace ravlen::platform::os
