// The deep-link callback reader on arbitrary text: no crash, a code is valid UTF-8, and a
// parsed URL reads back from its own serialization unchanged.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "auth/callback_url.hpp"
#include "common/url.hpp"
#include "common/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto result = quillora::parse_auth_callback(text);
  if (result && result->has_value() && !quillora::is_valid_utf8(**result)) std::abort();
  if (const auto url = quillora::parse_url(text)) {
    const auto again = quillora::parse_url(url->href());
    if (!again || again->href() != url->href()) std::abort();
  }
  for (const auto& [name, value] : quillora::decode_form(text))
    if (!quillora::is_valid_utf8(name) || !quillora::is_valid_utf8(value)) std::abort();
  return 0;
}
