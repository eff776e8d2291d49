#pragma once
// The desktop services of scripts/with-session as the whole-program tests see them: the logs of
// the fake tray watcher and notification server, and the program's tray item over D-Bus.

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace quillora::testing {

// The lines a JSON-lines log gained after this object was made (tests run one program at a
// time, so they are that program's).
class LogTail {
 public:
  explicit LogTail(const char* path_variable);
  std::vector<nlohmann::json> lines() const;
  // The first new line that satisfies `match`, waiting up to `timeout` for it.
  std::optional<nlohmann::json> wait_for(const std::function<bool(const nlohmann::json&)>& match,
                                         std::chrono::milliseconds timeout) const;

 private:
  std::string path_;
  std::size_t skip_ = 0;
};

struct TrayView {
  std::string title;
  int icon_width = 0;  // of the PNG the item names
  // The entries as "label", "label (disabled)" or "---", joined by " | ".
  std::string menu;
  bool operator==(const TrayView&) const = default;
};
std::ostream& operator<<(std::ostream& out, const TrayView& view);

class TrayItem {
 public:
  TrayItem(std::string bus_name, std::string path);
  // The item as a tray host reads it; nullopt when it cannot be read.
  std::optional<TrayView> read() const;
  // Waits until the item reads as `expected`; the last view read.
  std::optional<TrayView> wait_until(const TrayView& expected,
                                     std::chrono::milliseconds timeout) const;
  // Activates the menu entry labelled `label` as a click does; false when there is none.
  bool click(const std::string& label) const;

 private:
  std::string bus_name_, path_;
};

// The tray item that registered with the watcher after `log` was made.
std::optional<TrayItem> wait_tray_item(const LogTail& log, std::chrono::milliseconds timeout);

// Waits until `name` has an owner on the session bus; false after `timeout`.
bool wait_bus_name(const std::string& name, std::chrono::milliseconds timeout);

// The notification server's log entries of one method.
std::vector<nlohmann::json> calls_of(const std::vector<nlohmann::json>& lines,
                                     const std::string& method);

}  // namespace quillora::testing
