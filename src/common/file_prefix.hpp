#pragma once
// Reading a small file (sysfs attributes, the machine id) without iostreams, whose locale
// machinery would be linked in and set up at start for these few reads.

#include <cstddef>
#include <expected>
#include <string>

namespace quillora {

// The first `limit` bytes of the file, or all of it when shorter; the errno of a failed open or
// read.
[[nodiscard]] std::expected<std::string, int> read_file_prefix(const std::string& path,
                                                               std::size_t limit);

}  // namespace quillora
