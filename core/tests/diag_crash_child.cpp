// Dies through the program's fatal path with the crash-report hook installed.
//   diag_crash_child <reports folder> main|unnamed|named
#include <cstring>
#include <string>

#include "ravlen/diag_panic.h"
#include "ravlen/thread.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  using namespace ravlen;
  diag::install_panic_hook(diag::ReportContext::create("0.1.20", "abc1234", "test-install"), argv[1]);
  std::string mode = argv[2];
  return run_main([&]() -> int {
    if (mode == "main") fatal("cannot open \"/home/anna/private.txt\" for anna@example.com");
    auto t = mode == "named" ? spawn_named("ravlen-history", [] { fatal("history broke"); })
                             : spawn_unnamed([] { fatal("worker broke"); });
    if (!t) return 3;
    t->join();
    return 0;
  });
}
