#pragma once
// The tray icon as a StatusNotifierItem of the program's own (shell/status_notifier.hpp), which
// needs a StatusNotifier host on the desktop. Main thread only. Hosts show the menu on a left
// click as on a right click; the tooltip text is also the item's title, which hosts that show
// no tooltip show instead.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "app_shell/app_handle.hpp"
#include "shell/activation.hpp"
#include "shell/status_notifier.hpp"

namespace quillora::shell {

class Tray {
 public:
  // `icon_dir`: a private folder for the icon files the tray host reads, or why there is none.
  // An icon that cannot be written there is one line on standard error: the tray keeps the icon
  // it shows, or shows the themed icon `fallback_icon` when it has none yet. `on_activation`
  // hears the time of the host's click on an entry, and the activation token the host gave for
  // it, just before the entry's event runs.
  static std::expected<std::unique_ptr<Tray>, std::string> create(
      TrayConfig config, std::expected<std::string, std::string> icon_dir,
      std::string fallback_icon, std::weak_ptr<AppShell> shell,
      std::function<void(Activation)> on_activation = {});
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  [[nodiscard]] const std::string& id() const { return id_; }
  Status set_menu(const Menu& menu);
  Status set_icon(const Image& icon);
  Status set_tooltip(const std::string& tooltip);

 private:
  Tray(TrayConfig config, std::expected<std::string, std::string> icon_dir,
       std::string fallback_icon, std::weak_ptr<AppShell> shell);
  Status write_icon(const Image& icon, const std::string& file) const;
  void on_clicked(const std::string& entry_id, Activation activation);

  std::string id_;
  std::expected<std::string, std::string> icon_dir_;
  std::string fallback_icon_;
  std::string icon_file_;
  unsigned icon_serial_ = 0;
  MenuEventHandler on_menu_event_;
  std::weak_ptr<AppShell> shell_;
  std::function<void(Activation)> on_activation_;
  std::unique_ptr<StatusNotifierItem> item_;
};

// A new private folder for icon files under the user's runtime folder.
[[nodiscard]] std::expected<std::string, std::string> make_icon_dir();
// Removes the folder and the files in it.
void remove_icon_dir(const std::string& dir);

}  // namespace quillora::shell
