#include "ravlen/log.h"

#include <cstdio>
#include <string>

#include "ravlen/applog.h"

namespace ravlen {

void log(std::string_view text) {
  std::string line(text);
  line += '\n';
  // Without a console the write fails quietly; the application log still gets the line.
  std::fwrite(line.data(), 1, line.size(), stderr);
  applog::push(text);
}

}  // namespace ravlen
