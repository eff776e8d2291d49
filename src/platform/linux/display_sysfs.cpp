// DRM connectors in sysfs as display adapters and monitors.
// Plain opendir and realpath on string paths, no std::filesystem: the program links libstdc++
// statically, and that library code would be mapped at every start.
#include <dirent.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "common/file_prefix.hpp"
#include "platform/displays.hpp"

namespace quillora::platform {
namespace {

struct ConnectorType {
  std::string_view prefix;  // as the kernel names the connector type
  std::string_view readable;
  bool built_in;
};

// The kernel's connector type names, each followed by "-" and an index in connector names.
constexpr std::array kConnectorTypes{
    ConnectorType{"Unknown", "Unknown", false},
    ConnectorType{"VGA", "VGA", false},
    ConnectorType{"DVI-I", "DVI-I", false},
    ConnectorType{"DVI-D", "DVI-D", false},
    ConnectorType{"DVI-A", "DVI-A", false},
    ConnectorType{"Composite", "Composite video", false},
    ConnectorType{"SVIDEO", "S-Video", false},
    ConnectorType{"LVDS", "LVDS", true},
    ConnectorType{"Component", "Component video", false},
    ConnectorType{"DIN", "9-pin DIN", false},
    ConnectorType{"DP", "DisplayPort", false},
    ConnectorType{"HDMI-A", "HDMI", false},
    ConnectorType{"HDMI-B", "HDMI (type B)", false},
    ConnectorType{"TV", "TV", false},
    ConnectorType{"eDP", "Embedded DisplayPort", true},
    ConnectorType{"Virtual", "Virtual", false},
    ConnectorType{"DSI", "DSI", true},
    ConnectorType{"DPI", "DPI", false},
    ConnectorType{"Writeback", "Writeback", false},
    ConnectorType{"SPI", "SPI", false},
    ConnectorType{"USB", "USB", false},
};

// The connector's type from its name without the card prefix, such as "HDMI-A-1".
const ConnectorType* connector_type(std::string_view name) {
  for (const auto& type : kConnectorTypes) {
    if (name.size() > type.prefix.size() && name.starts_with(type.prefix) &&
        name[type.prefix.size()] == '-')
      return &type;
  }
  return nullptr;
}

std::optional<unsigned> parse_unsigned(std::string_view text) {
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// `dir` + "/" + `name`, with no separator after an empty `dir` or one that ends in "/".
std::string joined(std::string_view dir, std::string_view name) {
  std::string path(dir);
  if (!path.empty() && !path.ends_with('/')) path += '/';
  path += name;
  return path;
}

// At most `limit` bytes of a file; none when it cannot be read.
std::optional<std::string> read_file(const std::string& path, std::size_t limit) {
  auto data = read_file_prefix(path, limit);
  if (!data) return std::nullopt;
  return std::move(*data);
}

std::string_view trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n";
  auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

bool is_connected(const std::string& connector) {
  auto status = read_file(joined(connector, "status"), 64);
  return status && trim(*status) == "connected";
}

std::optional<std::vector<std::uint8_t>> read_edid(const std::string& connector) {
  auto data = read_file(joined(connector, "edid"), kMaxEdidBytes);
  if (!data || data->size() < kEdidBlockBytes) return std::nullopt;
  return std::vector<std::uint8_t>(data->begin(), data->end());
}

// The entry with its symlinks resolved (the device's own folder); the entry itself when that fails.
std::string device_path(const std::string& entry) {
  const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(entry.c_str(), nullptr),
                                                             &std::free);
  return resolved ? std::string(resolved.get()) : entry;
}

struct Entry {
  std::string name;  // "card0" or "card0-DP-1"
  std::string path;
};

struct Connector {
  Entry entry;
  std::string local_name;      // the name after "cardN-"
  std::optional<unsigned> id;  // the kernel's connector id, which gives the connector order
};

// The folder's entries in readdir's order, up to the first read error; none when it cannot be
// opened.
std::vector<Entry> list_entries(const std::string& root) {
  std::vector<Entry> entries;
  struct Close {
    void operator()(DIR* dir) const { ::closedir(dir); }
  };
  const std::unique_ptr<DIR, Close> dir(::opendir(root.c_str()));
  if (!dir) return entries;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    entries.push_back({std::string(name), joined(root, name)});
  }
  return entries;
}

// Cards are "card<N>" with a decimal N; connectors are "card<N>-<connector>".
std::vector<std::pair<unsigned, Entry>> find_cards(const std::vector<Entry>& entries) {
  std::vector<std::pair<unsigned, Entry>> cards;
  for (const auto& entry : entries) {
    std::string_view name = entry.name;
    if (!name.starts_with("card")) continue;
    if (auto number = parse_unsigned(name.substr(4))) cards.emplace_back(*number, entry);
  }
  std::ranges::sort(cards, {}, &std::pair<unsigned, Entry>::first);
  return cards;
}

std::vector<Connector> find_connectors(const std::vector<Entry>& entries, const std::string& card) {
  std::vector<Connector> connectors;
  const std::string prefix = card + "-";
  for (const auto& entry : entries) {
    if (entry.name.size() <= prefix.size() || !entry.name.starts_with(prefix)) continue;
    Connector connector{entry, entry.name.substr(prefix.size()), std::nullopt};
    if (auto id = read_file(joined(entry.path, "connector_id"), 32))
      connector.id = parse_unsigned(trim(*id));
    connectors.push_back(std::move(connector));
  }
  // Connectors with a kernel id in id order; any without one after them, by name.
  std::ranges::sort(connectors, [](const Connector& a, const Connector& b) {
    if (a.id.has_value() != b.id.has_value()) return a.id.has_value();
    if (a.id && *a.id != *b.id) return *a.id < *b.id;
    return a.entry.name < b.entry.name;
  });
  return connectors;
}

DisplayMonitor read_monitor(const Connector& connector) {
  DisplayMonitor monitor;
  monitor.device_name = connector.entry.name;
  const ConnectorType* type = connector_type(connector.local_name);
  monitor.device_string = type ? std::string(type->readable) : std::string(connector.local_name);
  monitor.built_in = type && type->built_in;
  monitor.device_id = device_path(connector.entry.path);
  monitor.edid = read_edid(connector.entry.path);
  return monitor;
}

class DrmDisplaySource final : public DisplaySource {
 public:
  explicit DrmDisplaySource(std::string root) : root_(std::move(root)) {}

  std::vector<DisplayAdapter> adapters() const override {
    auto entries = list_entries(root_);
    std::vector<DisplayAdapter> adapters;
    for (const auto& [number, card] : find_cards(entries)) {
      DisplayAdapter adapter{card.name, {}};
      for (const auto& connector : find_connectors(entries, card.name)) {
        if (is_connected(connector.entry.path)) adapter.monitors.push_back(read_monitor(connector));
      }
      adapters.push_back(std::move(adapter));
    }
    return adapters;
  }

 private:
  std::string root_;
};

}  // namespace

std::unique_ptr<DisplaySource> make_display_source(std::string drm_root) {
  return std::make_unique<DrmDisplaySource>(std::move(drm_root));
}

}  // namespace quillora::platform
