// Any request path must end in an answer from the table (or the entry page), never a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "package/serve.hpp"

namespace quillora::testing {
AssetTable fuzz_asset_table();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const quillora::AssetTable table = quillora::testing::fuzz_asset_table();
  const std::string_view request(reinterpret_cast<const char*>(data), size);
  const quillora::ServedAsset served = quillora::serve_asset(table, request);
  if (served.status != 200 && served.status != 500) std::abort();
  if (served.status == 200 && served.content_type.empty()) std::abort();
  return 0;
}
