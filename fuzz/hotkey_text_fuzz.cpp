// The dictation key's stored text: a binding it takes is written in the
// stored form and read back as the same binding.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "dictation/hotkey/binding.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ravlen;
  auto binding = hotkey::Hotkey::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!binding) return 0;
  std::string text = binding->to_text();
  FUZZ_CHECK(hotkey::Hotkey::parse(text) == binding);
  (void)binding->label(UiLang::En);
  (void)binding->label(UiLang::Ru);
  (void)binding->verdict();
  return 0;
}
