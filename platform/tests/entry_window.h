#pragma once
// The GTK test window (ravlen-test-entry), driven over its standard input.
// The including target defines RAVLEN_TEST_ENTRY as the program's path.
#include <chrono>
#include <string>
#include <thread>

#include "atspi_focus.h"

namespace ravlen::testing {

class EntryWindow {
 public:
  Status start() { return process_.start(std::chrono::seconds(20)); }
  std::string ask(const std::string& request) {
    auto answer = process_.ask(request, std::chrono::seconds(10));
    return answer ? *answer : "error: " + answer.error().text();
  }
  // Waits (bounded) until the entry holds the text; the text it holds last.
  std::string wait_for_text(const std::string& entry, const std::string& want) {
    std::string got;
    for (int i = 0; i < 500; ++i) {
      got = ask("text " + entry);
      if (got == "text " + want) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return got.substr(got.find(' ') + 1);
  }

 private:
  platform::os::HelperProcess process_{RAVLEN_TEST_ENTRY};
};

}  // namespace ravlen::testing
