#pragma once
// UTF-8 checks and conversions shared by the readers of foreign text.

#include <cstddef>
#include <string>
#include <string_view>

namespace quillora {

bool is_valid_utf8(std::string_view bytes);

// Invalid sequences become U+FFFD, one for each maximal invalid subpart (WHATWG decoding).
std::string utf8_lossy(std::string_view bytes);

// The number of UTF-16 code units of the text; each invalid byte counts as one unit.
std::size_t utf16_length(std::string_view utf8);

// Removes leading and trailing Unicode white space.
std::string_view trim_unicode_space(std::string_view text);

}  // namespace quillora
