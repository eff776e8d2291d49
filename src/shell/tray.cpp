#include "shell/tray.hpp"

#include <fmt/format.h>
#include <glib/gstdio.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "shell/pixbuf.hpp"

namespace quillora::shell {

namespace {

std::vector<StatusNotifierItem::Entry> entries_of(const Menu& menu) {
  std::vector<StatusNotifierItem::Entry> entries;
  for (const auto& item : menu.items) {
    const bool separator = item.separator || item.id.empty();
    entries.push_back({separator ? std::string() : item.id, separator ? std::string() : item.text,
                       item.enabled, separator});
  }
  return entries;
}

}  // namespace

std::expected<std::unique_ptr<Tray>, std::string> Tray::create(
    TrayConfig config, std::expected<std::string, std::string> icon_dir, std::string fallback_icon,
    std::weak_ptr<AppShell> shell, std::function<void(Activation)> on_activation) {
  if (config.id.empty()) return std::unexpected(std::string("a tray icon needs an id"));
  Image icon = config.icon;
  Menu menu = config.menu;
  std::string tooltip = config.tooltip;
  std::unique_ptr<Tray> tray(
      new Tray(std::move(config), std::move(icon_dir), std::move(fallback_icon), std::move(shell)));
  tray->on_activation_ = std::move(on_activation);
  tray->set_icon(icon);
  tray->set_menu(menu);
  tray->set_tooltip(tooltip);
  return tray;
}

Tray::Tray(TrayConfig config, std::expected<std::string, std::string> icon_dir,
           std::string fallback_icon, std::weak_ptr<AppShell> shell)
    : id_(std::move(config.id)),
      icon_dir_(std::move(icon_dir)),
      fallback_icon_(std::move(fallback_icon)),
      on_menu_event_(std::move(config.on_menu_event)),
      shell_(std::move(shell)),
      item_(std::make_unique<StatusNotifierItem>(
          id_, [this](const std::string& entry_id, Activation activation) {
            on_clicked(entry_id, std::move(activation));
          })) {}

Tray::~Tray() {
  item_.reset();  // "Passive" first
  if (!icon_file_.empty()) g_remove(icon_file_.c_str());
}

// The host's dbusmenu "Event" carries the time of the user's click (the X server's time on
// X11); on Wayland only a token the host gave with ProvideXdgActivationToken lets the window
// come forward.
void Tray::on_clicked(const std::string& entry_id, Activation activation) {
  auto shell = shell_.lock();
  if (!shell || !on_menu_event_) return;
  if ((activation.timestamp || !activation.token.empty()) && on_activation_)
    on_activation_(std::move(activation));
  on_menu_event_(AppHandle(shell), entry_id);
}

Status Tray::set_menu(const Menu& menu) {
  item_->set_menu(entries_of(menu));
  return {};
}

Status Tray::write_icon(const Image& icon, const std::string& file) const {
  if (!icon_dir_) return std::unexpected(icon_dir_.error());
  auto written = write_png(icon, file);
  if (!written) g_remove(file.c_str());  // what a full disk let through
  return written;
}

Status Tray::set_icon(const Image& icon) {
  // A new file name for every icon, so that the tray host does not keep showing a cached one.
  const std::string name = fmt::format("{}-{}", id_, ++icon_serial_);
  const std::string file = fmt::format("{}/{}.png", icon_dir_.value_or(""), name);
  if (auto written = write_icon(icon, file); !written) {
    fmt::print(stderr, "Failed to write the tray icon: {}\n", written.error());
    if (!item_->has_icon()) item_->set_icon(fallback_icon_, "");
    return {};
  }
  item_->set_icon(name, *icon_dir_);
  if (!icon_file_.empty()) g_remove(icon_file_.c_str());
  icon_file_ = file;
  return {};
}

Status Tray::set_tooltip(const std::string& tooltip) {
  item_->set_title(tooltip);
  return {};
}

std::expected<std::string, std::string> make_icon_dir() {
  std::string templ = fmt::format("{}/quillora-tray-XXXXXX", g_get_user_runtime_dir());
  if (!g_mkdtemp_full(templ.data(), 0700))
    return std::unexpected(fmt::format("cannot create {}: {}", templ, std::strerror(errno)));
  return templ;
}

void remove_icon_dir(const std::string& dir) {
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

}  // namespace quillora::shell
