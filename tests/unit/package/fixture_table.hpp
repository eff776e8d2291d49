#pragma once
#include "package/assets.hpp"

namespace quillora::testing {
// Generated at build time from tests/fixtures/package/site.
AssetTable fixture_asset_table();
}  // namespace quillora::testing
