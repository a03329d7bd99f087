// The settings file's text: settings it takes are written in the saved form
// and read back unchanged.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "shell/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ravlen;
  auto settings = Settings::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!settings) return 0;
  // The token goes into the file as it was read (sealing is the keyring's business).
  std::optional<std::string> token;
  if (settings->account) token = settings->account->refresh_token;
  auto again = Settings::parse(settings->to_file_text(token));
  FUZZ_CHECK(again.ok());
  FUZZ_CHECK(*again == *settings);
  return 0;
}
