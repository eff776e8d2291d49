/*
 * Matches events to their listeners. Targets are read from JSON by looking up the kind name in
 * kKinds, which also says whether the kind needs a label. EventRegistry keeps page listeners and
 * native listeners in two maps under one mutex. Both maps take ids from one counter, so an id
 * never names one listener of each kind. targets copies out the matches, so the caller delivers
 * them without holding the lock.
 */
#include "shell/event_registry.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "shell/deep_link.hpp"

namespace quillora::shell {

namespace {

struct KindName {
  std::string_view name;
  EventTarget::Kind kind;
  bool labelled;
};

// Kinds marked true need a text `label`; for the others, any label given is ignored.
constexpr KindName kKinds[] = {
    {"Any", EventTarget::Kind::Any, false},
    {"AnyLabel", EventTarget::Kind::AnyLabel, true},
    {"App", EventTarget::Kind::App, false},
    {"Window", EventTarget::Kind::Window, true},
    {"Webview", EventTarget::Kind::Webview, true},
    {"WebviewWindow", EventTarget::Kind::WebviewWindow, true},
};

}  // namespace

std::expected<EventTarget, std::string> parse_event_target(const Json& value) {
  if (!value.is_object() || !value.contains("kind") || !value.at("kind").is_string())
    return std::unexpected(std::string("expected an object with a text `kind`"));
  const auto kind = value.at("kind").get<std::string>();
  for (const auto& k : kKinds) {
    if (k.name != kind) continue;
    // Unlabelled kinds keep an empty label; target_reaches settles Any and App before it compares
    // labels.
    EventTarget target{k.kind, {}};
    if (!k.labelled) return target;
    if (!value.contains("label") || !value.at("label").is_string())
      return std::unexpected(fmt::format("target kind `{}` needs a text `label`", kind));
    target.label = value.at("label").get<std::string>();
    return target;
  }
  return std::unexpected(fmt::format("unknown target kind `{}`", kind));
}

bool is_valid_event_name(std::string_view name) {
  // Each char is cast to unsigned char first, because isalnum must not be passed negative values
  // such as bytes above 127.
  return !name.empty() && std::ranges::all_of(name, [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '/' || c == ':' ||
           c == '_';
  });
}

bool target_reaches(const EventTarget& sent, const EventTarget& listening) {
  using K = EventTarget::Kind;
  // The rules apply in order. Any on either side matches. App matches only App. Otherwise the
  // labels must be equal, and the kinds must be equal or one of them AnyLabel. For example, Window
  // "main" reaches AnyLabel "main" but not Webview "main".
  if (sent.kind == K::Any || listening.kind == K::Any) return true;
  if (sent.kind == K::App || listening.kind == K::App) return sent.kind == listening.kind;
  if (sent.label != listening.label) return false;
  return sent.kind == K::AnyLabel || listening.kind == K::AnyLabel || sent.kind == listening.kind;
}

bool is_native_only_event(std::string_view name) { return name == kDeepLinkEvent; }

EventId EventRegistry::add_page(PageListener listener) {
  std::lock_guard lock(mutex_);
  // The counter is incremented before use, so the first id is 1 and 0 is never issued.
  pages_.emplace(++next_id_, std::move(listener));
  return next_id_;
}

bool EventRegistry::remove_page(const std::string& window_label, const std::string& event,
                                EventId id) {
  std::lock_guard lock(mutex_);
  auto it = pages_.find(id);
  // An id that belongs to another window or another event leaves that listener in place.
  if (it == pages_.end() || it->second.window_label != window_label || it->second.event != event)
    return false;
  pages_.erase(it);
  return true;
}

void EventRegistry::drop_window(const std::string& window_label) {
  std::lock_guard lock(mutex_);
  std::erase_if(pages_,
                [&](const auto& entry) { return entry.second.window_label == window_label; });
}

EventId EventRegistry::add_native(std::string event, EventHandler handler) {
  std::lock_guard lock(mutex_);
  natives_.emplace(++next_id_, std::make_pair(std::move(event), std::move(handler)));
  return next_id_;
}

void EventRegistry::remove_native(EventId id) {
  std::lock_guard lock(mutex_);
  natives_.erase(id);
}

EventDeliveries EventRegistry::targets(const std::string& event, const EventTarget& sent,
                                       EventOrigin origin) const {
  std::lock_guard lock(mutex_);
  EventDeliveries out;
  for (const auto& [id, listener] : pages_)
    if (listener.event == event && target_reaches(sent, listener.target))
      out.pages.emplace_back(id, listener);
  if (origin == EventOrigin::Page && is_native_only_event(event)) return out;
  // Native listeners listen on the application, which every broadcast reaches.
  const EventTarget app{EventTarget::Kind::Any, {}};
  // A target of kind Any reaches everything, so this test passes for every sent target, and every
  // native listener of the name is included.
  for (const auto& [id, entry] : natives_)
    if (entry.first == event && target_reaches(sent, app))
      out.natives.emplace_back(id, entry.second);
  return out;
}

}  // namespace quillora::shell
