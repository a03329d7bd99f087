#include "audio_in_pulse.h"
#include "os.h"

namespace ravlen::platform::os {

void install_defaults() {
  static LinuxFolders folders;
  static LinuxSysInfo sysinfo;
  static SecretServiceStore secrets;
  install<Folders>(&folders);
  install<SysInfo>(&sysinfo);
  install<SecretStore>(&secrets);
  static PulseAudioIn audio_in;
  install<AudioIn>(&audio_in);
}

}  // namespace ravlen::platform::os
