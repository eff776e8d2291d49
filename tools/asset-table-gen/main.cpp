// Build tool: packs a folder into a C++ asset table (every file one Brotli stream, quality 11,
// entries sorted by key bytes, SHA-256 hashes of the scripts) and embeds other build inputs.
//
//   asset-table-gen table <dir> <out.cpp> <qualified::symbol>
//   asset-table-gen text <out.cpp> <qualified::symbol> <file>...   (a missing file embeds "")
//   asset-table-gen bytes|packed-bytes <out.cpp> <qualified::symbol> <file>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "embed_writer.hpp"
#include "packing.hpp"

namespace fs = std::filesystem;
using namespace quillora::tools;

namespace {

// Opening at the end makes tellg the file size; a negative position means the size could not be
// told. The whole file is then read in one call.
std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return std::nullopt;
  const auto size = static_cast<std::streamoff>(in.tellg());
  if (size < 0) return std::nullopt;
  std::string data(static_cast<std::size_t>(size), '\0');
  in.seekg(0);
  if (!in.read(data.data(), size)) return std::nullopt;
  return data;
}

bool write_if_changed(const fs::path& path, const std::string& text) {
  // Equal content is left untouched, so the file's modification time stays as it was.
  if (auto old = read_file(path); old && *old == text) return true;
  fs::path tmp = path;
  // The text goes to a sibling .tmp file that is then renamed over the target, so the target holds
  // either all of the old text or all of the new.
  tmp += ".tmp";
  {
    // The stream lives only in this block, so it is closed and flushed before the rename.
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) return false;
  }
  std::error_code ec;
  fs::rename(tmp, path, ec);
  return !ec;
}

// Every regular file under `root`, as "/"-separated key and path, sorted by key bytes.
std::optional<std::vector<std::pair<std::string, fs::path>>> list_files(const fs::path& root) {
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return std::nullopt;
  std::vector<std::pair<std::string, fs::path>> files;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    // A key is the path below root with "/" separators and a leading "/": root/assets/x.svg gives
    // "/assets/x.svg".
    std::string key(1, '/');
    key.append(fs::relative(it->path(), root).generic_string());
    files.emplace_back(std::move(key), it->path());
  }
  // An iteration error ends the loop and fails the whole listing rather than returning part of it.
  if (ec) return std::nullopt;
  // Pairs sort by key first, and keys are unique, so this is the key order write_asset_table
  // requires.
  std::sort(files.begin(), files.end());
  return files;
}

int make_table(const fs::path& dir, const fs::path& out, std::string_view symbol) {
  auto files = list_files(dir);
  if (!files) {
    std::cerr << "asset-table-gen: cannot read folder " << dir << "\n";
    return 1;
  }
  // A file that cannot be read or packed stops the run with status 1 before anything is written.
  std::vector<PackedFile> packed;
  for (const auto& [key, path] : *files) {
    auto data = read_file(path);
    if (!data) {
      std::cerr << "asset-table-gen: cannot read " << path << "\n";
      return 1;
    }
    auto file = pack_file(key, *data);
    if (!file) {
      std::cerr << "asset-table-gen: " << file.error() << " (" << path << ")\n";
      return 1;
    }
    packed.push_back(std::move(*file));
  }
  if (!write_if_changed(out, write_asset_table(packed, symbol))) {
    std::cerr << "asset-table-gen: cannot write " << out << "\n";
    return 1;
  }
  return 0;
}

int make_text(const fs::path& out, std::string_view symbol, const std::vector<fs::path>& inputs) {
  std::vector<std::string> texts;
  // A missing or unreadable file becomes an empty text, so each input keeps its position in the
  // list.
  for (const auto& path : inputs) texts.push_back(read_file(path).value_or(std::string{}));
  if (!write_if_changed(out, write_text_list(texts, symbol))) {
    std::cerr << "asset-table-gen: cannot write " << out << "\n";
    return 1;
  }
  return 0;
}

int make_bytes(const fs::path& out, std::string_view symbol, const fs::path& input, bool packed) {
  auto data = read_file(input);
  // Unlike text mode, a missing input is an error here.
  if (!data) {
    std::cerr << "asset-table-gen: cannot read " << input << "\n";
    return 1;
  }
  if (!write_if_changed(out, write_byte_span(*data, symbol, packed))) {
    std::cerr << "asset-table-gen: cannot write " << out << "\n";
    return 1;
  }
  return 0;
}

int usage() {
  std::cerr << "usage: asset-table-gen table <dir> <out.cpp> <symbol>\n"
               "       asset-table-gen text <out.cpp> <symbol> <file>...\n"
               "       asset-table-gen bytes|packed-bytes <out.cpp> <symbol> <file>\n";
  // Status 2 marks bad arguments, apart from 1 for failed reads and writes.
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return usage();
  const std::string& mode = args[0];
  if (mode == "table" && args.size() == 4) return make_table(args[1], args[2], args[3]);
  // Mode, output and symbol are required; with no input files the list is empty.
  if (mode == "text" && args.size() >= 3) {
    std::vector<fs::path> inputs(args.begin() + 3, args.end());
    return make_text(args[1], args[2], inputs);
  }
  if ((mode == "bytes" || mode == "packed-bytes") && args.size() == 4)
    return make_bytes(args[1], args[2], args[3], mode == "packed-bytes");
  return usage();
}
