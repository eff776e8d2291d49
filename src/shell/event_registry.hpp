#pragma once
// Who listens for which event: page listeners (a callback in a window's page) and native
// listeners on the application. Thread-safe; delivery itself happens on the main thread.

#include <cstdint>
#include <expected>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app_shell/app_handle.hpp"

namespace quillora::shell {

// Where an event is sent, or what a listener listens to.
struct EventTarget {
  enum class Kind { Any, AnyLabel, App, Window, Webview, WebviewWindow };
  Kind kind = Kind::Any;
  std::string label;  // for the labelled kinds
};

// Reads {"kind": "...", "label": "..."}; the error is the reader's text.
[[nodiscard]] std::expected<EventTarget, std::string> parse_event_target(const Json& value);
// Event names hold only alphanumerics, "-", "/", ":" and "_", and are not empty.
[[nodiscard]] bool is_valid_event_name(std::string_view name);
// Whether an event sent to `sent` reaches a listener on `listening`.
[[nodiscard]] bool target_reaches(const EventTarget& sent, const EventTarget& listening);

// Who raised an event: the program itself, or a page through "plugin:event|emit".
enum class EventOrigin { Native, Page };
// Events that only the native side raises (the deep-link receiver's): their native listeners act
// on them, so a page's event of the same name reaches pages only.
[[nodiscard]] bool is_native_only_event(std::string_view name);

struct PageListener {
  std::string event;
  EventTarget target;
  std::string window_label;
  std::uint64_t page_generation = 0;
  std::uint64_t callback_id = 0;
};

struct EventDeliveries {
  std::vector<std::pair<EventId, PageListener>> pages;
  std::vector<std::pair<EventId, EventHandler>> natives;
};

class EventRegistry {
 public:
  EventId add_page(PageListener listener);
  // Removes the listener when it belongs to that window and event; false when none did.
  bool remove_page(const std::string& window_label, const std::string& event, EventId id);
  // Drops every listener of a window's page (navigation or window closed).
  void drop_window(const std::string& window_label);

  EventId add_native(std::string event, EventHandler handler);
  void remove_native(EventId id);

  [[nodiscard]] EventDeliveries targets(const std::string& event, const EventTarget& sent,
                                        EventOrigin origin) const;

 private:
  mutable std::mutex mutex_;
  EventId next_id_ = 0;
  std::map<EventId, PageListener> pages_;
  std::map<EventId, std::pair<std::string, EventHandler>> natives_;
};

}  // namespace quillora::shell
