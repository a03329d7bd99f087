// The reference of the start-up benchmark: the desktop shell showing the
// program's page in its window, and nothing else of the program. It answers
// get_status with the state of a program that has just started, so that the
// page renders as it does in the program; every other command is refused.
#include <cstdio>

#include "ravlen/platform/shell.h"
#include "shell/app_context.h"
#include "shell/page_host.h"
#include "shell/shared.h"
#include "shell/status_snapshot.h"
#include "shell/window.h"

int main() {
  using namespace ravlen;
  platform::os::install_defaults();
  platform::Shell& shell = platform::shell();
  static AppContext context = main::build_app_context(assets::app_assets());
  auto shared = std::make_shared<Shared>(Settings{});
  const std::string status = shared->status_snapshot().serialize();
  main::attach_page(shell, context,
                    [status](const std::string&, const std::string& name, const std::string&,
                             platform::InvokeReplyPtr reply) {
                      if (name == "get_status")
                        reply->resolve(status);
                      else
                        reply->reject("\"refused\"");
                    });
  (void)shell.run_on_main([shared] {
    main::create_window(*shared, "main");
    std::fputs("bare shell: window shown\n", stderr);
  });
  return shell.run();
}
