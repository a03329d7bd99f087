/*
 * Builds the Linux implementations of the platform services as function statics and hands a plain
 * pointer to each to the service registry through install(). Being statics, they are built on the
 * first call and live until the program exits, so the registered pointers stay valid that long.
 */
#include "atspi_focus.h"
#include "audio_in_pulse.h"
#include "audio_out_pulse.h"
#include "beast_websocket.h"
#include "os.h"
#include "ravlen/platform/shell.h"
#include "x11_clipboard.h"
#include "x11_hook.h"
#include "x11_input.h"

namespace ravlen::platform::os {

void install_defaults() {
  static LinuxFolders folders;
  static LinuxSysInfo sysinfo;
  static SecretServiceStore secrets;
  static BeastWebSocketConnector websockets;
  static PulseAudioIn audio_in;
  static PulseAudioOut audio_out;
  static X11Clipboard clipboard;
  static XTestKeyInjection key_injection;
  static X11Foreground foreground;
  static X11KeyState key_state;
  static X11KeyHook key_hook;
  static X11RawKeys raw_keys;
  // The accessibility helper is installed beside the program.
  static AtspiFocus focus(folders.exe_dir().value_or(".") / "ravlen-a11y");
  install<Folders>(&folders);
  install<SysInfo>(&sysinfo);
  install<SecretStore>(&secrets);
  install<WebSocketConnector>(&websockets);
  install<AudioIn>(&audio_in);
  install<AudioOut>(&audio_out);
  install<Clipboard>(&clipboard);
  install<KeyInjection>(&key_injection);
  install<Foreground>(&foreground);
  install<KeyState>(&key_state);
  install<KeyHook>(&key_hook);
  install<RawKeys>(&raw_keys);
  install<Focus>(&focus);
  static std::unique_ptr<Shell> gtk_shell = make_gtk_shell();
  // Registers a borrowed pointer; the static unique_ptr keeps ownership of the shell.
  install<Shell>(gtk_shell.get());
}

}  // namespace ravlen::platform::os
