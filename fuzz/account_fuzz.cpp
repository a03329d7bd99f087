// The account service's answers (a session, the profile, an error body) and
// the referral code taken from the installer's file name.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "ravlen/account.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ravlen;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)account::read_session(text);
  (void)account::read_me(text);
  uint16_t status = size >= 2 ? static_cast<uint16_t>(data[0] << 8 | data[1]) : 400;
  (void)account::api_error_from_response(status, text);

  for (auto code : {account::referral_from_installer_name(text), account::normalize_referral(text)}) {
    if (!code) continue;
    // A code is 3 to 20 upper-case ASCII letters or digits, and stays itself.
    FUZZ_CHECK(code->size() >= 3 && code->size() <= 20);
    for (char c : *code) FUZZ_CHECK((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'));
    FUZZ_CHECK(account::normalize_referral(*code) == code);
  }
  return 0;
}
