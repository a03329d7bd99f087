/*
 * Starts other programs without waiting for them, handing each child to a detached thread that
 * collects its exit status.
 */
#include "program/launch.h"

#include <spawn.h>
#include <sys/wait.h>

#include "ravlen/files.h"
#include "ravlen/thread.h"

extern char** environ;

namespace ravlen::main {

Status launch_program(const std::vector<std::string>& argv) {
  if (argv.empty()) return Error("nothing to start");
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ);
  // posix_spawnp returns the error number itself and does not report it through errno.
  if (rc != 0) return files::os_error("start " + argv[0], rc);
  auto reaper = spawn_unnamed([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  });
  // Without the thread the child stays a zombie until we exit: harmless.
  if (reaper) reaper->detach();
  return {};
}

bool open_sound_settings() {
  // The second program is tried only if the first cannot be started; how either one exits plays no
  // part.
  return launch_program({"gnome-control-center", "sound"}) || launch_program({"pavucontrol"});
}

}  // namespace ravlen::main
