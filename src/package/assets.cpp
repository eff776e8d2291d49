/*
 * Stores the packaged Brotli files and decodes them on request. The constructor checks once that
 * keys are strictly sorted, find binary-searches on that order, and get passes the stream of the
 * found entry to brotli_decompress. That function copies the stream in fixed windows and appends
 * each window of output to a growing vector.
 */
#include "package/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <utility>

#include "common/fatal.hpp"
#include "common/owned.hpp"
#include "package/ring_buffer_cache.hpp"

namespace quillora {
namespace {

constexpr std::size_t kWindow = 4096;

using Decoder = Owned<BrotliDecoderState, BrotliDecoderDestroyInstance>;

}  // namespace

std::optional<std::vector<std::uint8_t>> brotli_decompress(std::string_view stream) {
  Decoder decoder(
      BrotliDecoderCreateInstance(detail::decoder_alloc, detail::decoder_free, nullptr));
  if (!decoder) return std::nullopt;
  std::vector<std::uint8_t> out;
  // The compressed size is only a first guess; output normally grows past it.
  out.reserve(stream.size());
  std::array<std::uint8_t, kWindow> in_window{};
  std::array<std::uint8_t, kWindow> out_window{};
  std::size_t consumed = 0;
  std::size_t available_in = 0;
  const std::uint8_t* next_in = in_window.data();
  for (;;) {
    // The window is refilled only after the decoder has taken every byte of the previous copy,
    // because next_in points into in_window.
    if (available_in == 0 && consumed < stream.size()) {
      available_in = std::min(kWindow, stream.size() - consumed);
      std::copy_n(stream.data() + consumed, available_in,
                  reinterpret_cast<char*>(in_window.data()));
      consumed += available_in;
      next_in = in_window.data();
    }
    std::size_t available_out = out_window.size();
    std::uint8_t* next_out = out_window.data();
    const auto result = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in,
                                                      &available_out, &next_out, nullptr);
    // Output written in this round is appended before the result is examined, so a
    // NEEDS_MORE_OUTPUT round loses nothing.
    out.insert(out.end(), out_window.data(), next_out);
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // Bytes after the end of the stream mean the entry is not what the build wrote.
        if (available_in != 0 || consumed != stream.size()) return std::nullopt;
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        break;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        // Needing input while unread bytes remain just loops to refill the window.
        if (consumed == stream.size()) return std::nullopt;  // cut short
        break;
      case BROTLI_DECODER_RESULT_ERROR:
        return std::nullopt;
    }
  }
}

AssetTable::AssetTable(std::span<const AssetEntry> entries, ScriptHashList script_hashes)
    : entries_(entries), script_hashes_(script_hashes) {
  for (std::size_t i = 1; i < entries_.size(); ++i) {
    // A strict comparison rejects duplicate keys as well as disorder; find depends on both.
    if (!(entries_[i - 1].key < entries_[i].key)) {
      fatal("asset table keys are not strictly sorted at " + std::string(entries_[i].key));
    }
  }
}

const AssetEntry* AssetTable::find(std::string_view key) const {
  // lower_bound gives the first entry not below key; only the exact comparison that follows
  // separates a hit from a neighbour.
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                             [](const AssetEntry& e, std::string_view k) { return e.key < k; });
  if (it == entries_.end() || it->key != key) return nullptr;
  return &*it;
}

bool AssetTable::contains(std::string_view key) const { return find(key) != nullptr; }

std::optional<std::vector<std::uint8_t>> AssetTable::get(std::string_view key) const {
  const AssetEntry* entry = find(key);
  if (entry == nullptr) return std::nullopt;
  return brotli_decompress(entry->value);
}

}  // namespace quillora
