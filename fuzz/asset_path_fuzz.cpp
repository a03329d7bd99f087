// Request paths on the page's own origin: every path is answered from the
// embedded files, the page itself for any path that names none (404 only
// while the build has no page).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "shell/assets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ravlen;
  std::string_view path(reinterpret_cast<const char*>(data), size);
  (void)assets::percent_decode(path);
  const AssetTable& table = assets::app_assets();
  auto response = assets::serve_asset_request(table, path);
  FUZZ_CHECK(response.status == 200 || !table.contains("/index.html"));
  FUZZ_CHECK(!response.content_type.empty());
  return 0;
}
