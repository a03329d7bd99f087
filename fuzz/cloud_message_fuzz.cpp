// Messages from the cloud recognition server, and the reason of its close frame.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ravlen/cloud_client.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ravlen;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)cloud_client::read_server_msg(text);
  if (size >= 2) (void)cloud_client::close_frame_error(static_cast<uint16_t>(data[0] << 8 | data[1]), text.substr(2));
  return 0;
}
