#include "shell/tray.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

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

// Empties the folder open as `fd` and closes it; false at the first entry it cannot remove.
// Works relative to the open folder and never follows a symlink, so nothing outside it is touched.
bool remove_contents(int fd) {
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return false;
  }
  bool removed = true;
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    bool folder = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        removed = false;
        break;
      }
      folder = S_ISDIR(st.st_mode);
    }
    if (folder) {
      const int sub =
          ::openat(::dirfd(dir), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0 || !remove_contents(sub)) {
        removed = false;
        break;
      }
    }
    if (::unlinkat(::dirfd(dir), entry->d_name, folder ? AT_REMOVEDIR : 0) != 0) {
      removed = false;
      break;
    }
    errno = 0;
  }
  if (errno != 0) removed = false;  // readdir failed
  ::closedir(dir);
  return removed;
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

// A walk of our own rather than std::filesystem::remove_all, whose library code would be mapped
// at every start of the statically linked program. Errors are ignored: a folder left behind in
// the runtime folder is harmless. A symlink in place of the folder is removed, not followed.
void remove_icon_dir(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOTDIR || errno == ELOOP) ::unlink(dir.c_str());
    return;
  }
  if (remove_contents(fd)) ::rmdir(dir.c_str());
}

}  // namespace quillora::shell
