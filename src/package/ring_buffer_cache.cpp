/*
 * Brotli allocation hooks that keep up to two freed blocks per thread for reuse. Each allocation
 * carries a header holding its requested size, so decoder_free can decide whether to keep the
 * block. decoder_alloc hands a kept block back by best fit to requests of at least 64 KiB; smaller
 * requests always go to malloc.
 */
#include "package/ring_buffer_cache.hpp"

#include <array>
#include <cstdlib>
#include <cstring>

namespace quillora::detail {
namespace {

// A header as wide as the strictest fundamental alignment keeps the returned address aligned as
// malloc's would be.
constexpr std::size_t kHeader = alignof(std::max_align_t);  // holds the block's size
constexpr std::size_t kCachedMin = 64 * 1024;
constexpr std::size_t kCachedMax = 4 * 1024 * 1024;

struct Cache {
  std::array<void*, 2> blocks{};  // base pointers, size stored in each header
  Cache() = default;
  Cache(const Cache&) = delete;
  Cache& operator=(const Cache&) = delete;
  ~Cache() {
    for (void* block : blocks) std::free(block);
  }
};

thread_local Cache cache;

std::size_t size_of(void* base) {
  std::size_t size = 0;
  std::memcpy(&size, base, sizeof size);
  return size;
}

void* user(void* base) { return static_cast<char*>(base) + kHeader; }
void* base_of(void* address) { return static_cast<char*>(address) - kHeader; }

}  // namespace

void* decoder_alloc(void*, std::size_t size) {
  if (size >= kCachedMin) {
    // Best fit among the kept blocks.
    void** best = nullptr;
    for (void*& block : cache.blocks) {
      if (block != nullptr && size_of(block) >= size &&
          (best == nullptr || size_of(block) < size_of(*best))) {
        best = &block;
      }
    }
    if (best != nullptr) {
      void* base = *best;
      *best = nullptr;
      return user(base);
    }
  }
  // Rejects sizes for which adding the header would wrap around.
  if (size > static_cast<std::size_t>(-1) - kHeader) return nullptr;
  void* base = std::malloc(size + kHeader);
  if (base == nullptr) return nullptr;
  std::memcpy(base, &size, sizeof size);
  return user(base);
}

void decoder_free(void*, void* address) {
  if (address == nullptr) return;
  void* base = base_of(address);
  const std::size_t size = size_of(base);
  // Only blocks of 64 KiB to 4 MiB are candidates for keeping; larger and smaller ones are
  // released at once.
  if (size >= kCachedMin && size <= kCachedMax) {
    for (void*& block : cache.blocks) {
      if (block == nullptr) {
        block = base;
        return;
      }
    }
    // Keep the larger of this block and the smallest kept one.
    void** smallest = &cache.blocks[0];
    for (void*& block : cache.blocks) {
      if (size_of(block) < size_of(*smallest)) smallest = &block;
    }
    // With kept blocks of 100 KiB and 200 KiB, freeing a 150 KiB block swaps it in for the 100 KiB
    // one, which is then the block freed.
    if (size_of(*smallest) < size) std::swap(*smallest, base);
  }
  std::free(base);
}

}  // namespace quillora::detail
