#pragma once
// The displays boundary: graphics adapters with their attached monitors as plain records, and a
// watcher that reports changes of the display configuration.
// Kept free of <expected> so the EDID fuzz target builds with clang's libstdc++ support.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillora::platform {

// One monitor as the platform reports it, before any EDID decoding.
struct DisplayMonitor {
  std::string device_name;    // the monitor output's name
  std::string device_string;  // its readable description
  std::string device_id;      // its device path
  // Monitor identity from the device path (manufacturer id and product code), empty when the
  // platform has none.
  std::string hardware_id;
  // A name from the display configuration, empty when the platform has none.
  std::string friendly_name;
  bool built_in = false;  // a built-in panel, left out of the monitor list
  // The raw EDID block; none when it could not be read or is shorter than one 128-byte block.
  std::optional<std::vector<std::uint8_t>> edid;
};

struct DisplayAdapter {
  std::string name;
  std::vector<DisplayMonitor> monitors;  // in the platform's order
};

// One snapshot of the adapters and their monitors. Never fails: what cannot be read is missing.
class DisplaySource {
 public:
  virtual ~DisplaySource() = default;
  virtual std::vector<DisplayAdapter> adapters() const = 0;
};

// Reports display changes on the thread that calls run().
class DisplayChangeWatcher {
 public:
  virtual ~DisplayChangeWatcher() = default;
  // Sets the watch up; the error text when it cannot be. After run() reported a broken watch,
  // sets it up anew.
  virtual std::optional<std::string> open() = 0;
  // After a successful open(): calls on_change for every display change. Returns nothing once
  // stopped, or the error text when the watch broke; nothing is watched until open() succeeds.
  virtual std::optional<std::string> run(const std::function<void()>& on_change) = 0;
  // Any thread, any time after the first successful open(): makes run() return soon, also when
  // called before it, and every later run() as well.
  virtual void request_stop() = 0;
};

inline constexpr const char* kDrmSysfsRoot = "/sys/class/drm";
// The largest EDID read from a connector: 256 blocks of 128 bytes.
inline constexpr std::size_t kMaxEdidBytes = 256 * 128;
inline constexpr std::size_t kEdidBlockBytes = 128;

// DRM connectors in sysfs: cards in numeric order, connected connectors in connector order.
std::unique_ptr<DisplaySource> make_display_source(std::string drm_root = kDrmSysfsRoot);
// udevd's events of the "drm" subsystem, from its netlink multicast group.
std::unique_ptr<DisplayChangeWatcher> make_display_change_watcher();

}  // namespace quillora::platform
