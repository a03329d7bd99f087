// A message of a later start to the running one: a message it takes is
// written again in the sent form and read back unchanged.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "shell/single_instance.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ravlen::main::instance;
  auto message = decode_message(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!message) return 0;
  auto again = decode_message(encode_message(*message));
  FUZZ_CHECK(again.ok());
  FUZZ_CHECK(*again == *message);
  return 0;
}
