#pragma once
// Logging. A log call builds its text once, writes it to standard error with a
// line feed, then hands the same text to the application log (applog::push).
// Texts start with "ravlen: " and the area; the log itself adds nothing.
#include <string_view>

#include <fmt/format.h>

namespace ravlen {

void log(std::string_view text);

template <typename... Args>
void logf(fmt::format_string<Args...> f, Args&&... args) {
  log(fmt::format(f, std::forward<Args>(args)...));
}

}  // namespace ravlen
