#include "os.h"
#include "ravlen/platform/shell.h"

namespace ravlen::platform::os {

void install_defaults() {
  static LinuxFolders folders;
  static LinuxSysInfo sysinfo;
  static SecretServiceStore secrets;
  install<Folders>(&folders);
  install<SysInfo>(&sysinfo);
  install<SecretStore>(&secrets);
  static std::unique_ptr<Shell> shell = make_gtk_shell();
  install<Shell>(shell.get());
}

}  // namespace ravlen::platform::os
