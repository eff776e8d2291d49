#include "shell/tray.hpp"

#include <fmt/format.h>
#include <glib/gstdio.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "shell/pixbuf.hpp"

namespace quillora::shell {

namespace {

constexpr const char* kItemIdKey = "quillora-menu-item-id";
// Where libdbusmenu-gtk keeps the exported item of a GTK menu entry.
constexpr const char* kExportedItemKey = "dbusmenu-gtk-parser-cached-item";

GtkWidget* build_menu(const Menu& menu) {
  GtkWidget* widget = gtk_menu_new();
  for (const auto& item : menu.items) {
    GtkWidget* entry = nullptr;
    if (item.separator || item.id.empty()) {
      entry = gtk_separator_menu_item_new();
    } else {
      entry = gtk_menu_item_new_with_label(item.text.c_str());
      gtk_widget_set_sensitive(entry, item.enabled);
      g_object_set_data_full(G_OBJECT(entry), kItemIdKey, g_strdup(item.id.c_str()), g_free);
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(widget), entry);
  }
  gtk_widget_show_all(widget);
  return widget;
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
  app_indicator_set_status(tray->indicator_.get(), APP_INDICATOR_STATUS_ACTIVE);
  return tray;
}

Tray::Tray(TrayConfig config, std::expected<std::string, std::string> icon_dir,
           std::string fallback_icon, std::weak_ptr<AppShell> shell)
    : id_(std::move(config.id)),
      icon_dir_(std::move(icon_dir)),
      fallback_icon_(std::move(fallback_icon)),
      on_menu_event_(std::move(config.on_menu_event)),
      shell_(std::move(shell)) {}

Tray::~Tray() {
  if (indicator_) app_indicator_set_status(indicator_.get(), APP_INDICATOR_STATUS_PASSIVE);
  indicator_.reset();
  if (menu_) g_object_unref(menu_);
  if (!icon_file_.empty()) g_remove(icon_file_.c_str());
}

void Tray::on_item_activated(GtkMenuItem* item, gpointer data) {
  auto* tray = static_cast<Tray*>(data);
  const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kItemIdKey));
  auto shell = tray->shell_.lock();
  const std::uint32_t time = std::exchange(tray->click_time_, 0);
  if (!id || !shell || !tray->on_menu_event_) return;
  if (time && tray->on_activation_) tray->on_activation_(Activation{{}, time});
  tray->on_menu_event_(AppHandle(shell), std::string(id));
}

// The host's dbusmenu "Event" carries the time of the user's click (the X server's time on
// X11); no host hands a Wayland activation token with it, and libayatana-appindicator answers
// no ProvideXdgActivationToken.
gboolean Tray::on_host_event(GObject*, const char* name, GVariant*, guint timestamp,
                             gpointer data) {
  if (name && std::strcmp(name, "clicked") == 0) static_cast<Tray*>(data)->click_time_ = timestamp;
  return FALSE;  // the entry's own handling goes on
}

Status Tray::set_menu(const Menu& menu) {
  GtkWidget* widget = build_menu(menu);
  g_object_ref_sink(widget);
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* l = children; l; l = l->next)
    if (g_object_get_data(G_OBJECT(l->data), kItemIdKey))
      g_signal_connect(l->data, "activate", G_CALLBACK(on_item_activated), this);
  g_list_free(children);
  app_indicator_set_menu(indicator_.get(), GTK_MENU(widget));
  children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* l = children; l; l = l->next)
    if (auto* exported =
            static_cast<GObject*>(g_object_get_data(G_OBJECT(l->data), kExportedItemKey)))
      g_signal_connect(exported, "event", G_CALLBACK(on_host_event), this);
  g_list_free(children);
  if (menu_) g_object_unref(menu_);
  menu_ = widget;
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
    if (!indicator_)
      indicator_.reset(app_indicator_new(id_.c_str(), fallback_icon_.c_str(),
                                         APP_INDICATOR_CATEGORY_APPLICATION_STATUS));
    return {};
  }
  if (!indicator_)
    indicator_.reset(app_indicator_new_with_path(
        id_.c_str(), name.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS, icon_dir_->c_str()));
  else
    app_indicator_set_icon_full(indicator_.get(), name.c_str(), id_.c_str());
  if (!icon_file_.empty()) g_remove(icon_file_.c_str());
  icon_file_ = file;
  return {};
}

Status Tray::set_tooltip(const std::string& tooltip) {
  app_indicator_set_title(indicator_.get(), tooltip.c_str());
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
