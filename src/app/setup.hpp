#pragma once
// The setup hook: wires the running system together once the event loop is ready.

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "app_shell/app_handle.hpp"
#include "platform/displays.hpp"
#include "platform/network.hpp"
#include "platform/notifier.hpp"

namespace quillora {

// The OS pieces setup hands to the sensors and the reminder.
struct SetupPlatform {
  std::function<std::shared_ptr<NetworkPlatform>()> network;
  std::function<std::shared_ptr<const platform::DisplaySource>()> displays;
  std::function<std::unique_ptr<platform::DisplayChangeWatcher>()> display_watcher;
  std::shared_ptr<DesktopNotifier> notifier;
  // Decodes the embedded PNG data of a tray icon (the shell's image loader).
  std::function<std::expected<Image, std::string>(std::span<const std::uint8_t>)> decode_png;
};

std::expected<void, std::string> setup(const AppHandle& app, const SetupPlatform& platform);

}  // namespace quillora
