// A stand-in for a start of the program, for the single-instance tests: it
// runs the guard in the folder given and reports what it became.
//   instance_child <runtime folder> <log file> serve|mute
// The first start prints "primary", appends each message it receives to the
// log file as one line and runs until it is killed ("mute": it holds the
// guard but never answers). A later start hands over and exits with the
// guard's code.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "ravlen/platform/service.h"
#include "shell/single_instance.h"
#include "test_support.h"

int main(int argc, char** argv) {
  using namespace ravlen;
  if (argc != 4) return 2;
  testing::FakeFolders folders(argv[1]);
  folders.runtime = argv[1];
  platform::ScopedService<platform::Folders> slot(folders);
  auto paths = main::instance::instance_paths();
  if (!paths) return 3;
  auto acquired = main::instance::acquire(*paths);
  if (!acquired) return 4;
  if (!acquired->primary) return main::instance::hand_over(*paths, {{"instance_child", std::to_string(::getpid())}, "/", std::nullopt});
  std::puts("primary");
  std::fflush(stdout);
  const std::string log = argv[2];
  if (std::string(argv[3]) == "serve") {
    acquired->primary->serve([log](main::instance::LaunchMessage m) {
      std::ofstream(log, std::ios::app) << m.args.at(1) << "\n";
    });
  }
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}
