#pragma once
// Allocation functions for the Brotli decoder that keep its large buffers (the ring buffer of
// up to the stream's window) for the next request on the same thread, instead of mapping and
// faulting in fresh memory for every decompression.

#include <cstddef>

namespace quillora::detail {

void* decoder_alloc(void* opaque, std::size_t size);
void decoder_free(void* opaque, void* address);

}  // namespace quillora::detail
