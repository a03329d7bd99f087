#include "os.h"

namespace ravlen::platform::os {

void install_defaults() {
  static LinuxFolders folders;
  static LinuxSysInfo sysinfo;
  static SecretServiceStore secrets;
  install<Folders>(&folders);
  install<SysInfo>(&sysinfo);
  install<SecretStore>(&secrets);
}

}  // namespace ravlen::platform::os
