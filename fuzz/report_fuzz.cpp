// Queued reports: the bytes as a queue file's name and as its body. A name's
// time reads back from a name written with it; a report it takes is written
// compact and read back unchanged.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <fmt/format.h>

#include "fuzz_check.h"
#include "ravlen/diag_queue.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ravlen;
  std::string_view text(reinterpret_cast<const char*>(data), size);

  (void)diag::is_report_file_name(text);
  if (auto time = diag::report_file_time(text)) {
    std::string name = fmt::format("panic-{}-1-0.json", *time);
    FUZZ_CHECK(diag::is_report_file_name(name));
    FUZZ_CHECK(diag::report_file_time(name) == time);
  }

  auto report = diag::Report::from_json(text);
  if (!report) return 0;
  auto again = diag::Report::from_json(report->to_json());
  FUZZ_CHECK(again.ok());
  FUZZ_CHECK(*again == *report);
  return 0;
}
