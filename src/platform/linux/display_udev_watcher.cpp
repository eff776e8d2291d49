// Display changes from a udev monitor of the "drm" subsystem; an eventfd wakes it for stop.
#include <libudev.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/displays.hpp"

namespace quillora::platform {
namespace {

struct UdevDeleter {
  void operator()(udev* u) const { udev_unref(u); }
};
struct MonitorDeleter {
  void operator()(udev_monitor* m) const { udev_monitor_unref(m); }
};
struct DeviceDeleter {
  void operator()(udev_device* d) const { udev_device_unref(d); }
};

class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_ = -1;
};

std::string system_error_text(const char* call, int error) {
  return std::string(call) + " failed: " + std::strerror(error) + " (os error " +
         std::to_string(error) + ")";
}

class UdevDisplayWatcher final : public DisplayChangeWatcher {
 public:
  std::optional<std::string> open() override {
    wake_ = std::make_unique<FileDescriptor>(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (wake_->get() < 0) return system_error_text("eventfd", errno);
    udev_.reset(udev_new());
    if (!udev_) return system_error_text("udev_new", errno ? errno : ENOMEM);
    monitor_.reset(udev_monitor_new_from_netlink(udev_.get(), "udev"));
    if (!monitor_) return system_error_text("udev_monitor_new_from_netlink", errno ? errno : EIO);
    if (int rc = udev_monitor_filter_add_match_subsystem_devtype(monitor_.get(), "drm", nullptr);
        rc < 0)
      return system_error_text("udev_monitor_filter_add_match_subsystem_devtype", -rc);
    if (int rc = udev_monitor_enable_receiving(monitor_.get()); rc < 0)
      return system_error_text("udev_monitor_enable_receiving", -rc);
    return std::nullopt;
  }

  void run(const std::function<void()>& on_change) override {
    pollfd fds[2] = {{udev_monitor_get_fd(monitor_.get()), POLLIN, 0}, {wake_->get(), POLLIN, 0}};
    for (;;) {
      int ready = ::poll(fds, 2, -1);
      if (ready < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents != 0) return;
      if (fds[0].revents & (POLLHUP | POLLNVAL)) return;
      if (fds[0].revents & (POLLIN | POLLERR)) {
        // Every event of a DRM device counts as a display change. An error is an overrun of
        // the socket's buffer: the read clears it, and the lost events may have been changes.
        std::unique_ptr<udev_device, DeviceDeleter> device(
            udev_monitor_receive_device(monitor_.get()));
        if (device || (fds[0].revents & POLLERR)) on_change();
      }
    }
  }

  void request_stop() override {
    if (!wake_ || wake_->get() < 0) return;
    std::uint64_t one = 1;
    // A full counter already wakes the loop, so a failed write needs no handling.
    [[maybe_unused]] auto written = ::write(wake_->get(), &one, sizeof one);
  }

 private:
  std::unique_ptr<FileDescriptor> wake_;
  std::unique_ptr<udev, UdevDeleter> udev_;
  std::unique_ptr<udev_monitor, MonitorDeleter> monitor_;
};

}  // namespace

std::unique_ptr<DisplayChangeWatcher> make_display_change_watcher() {
  return std::make_unique<UdevDisplayWatcher>();
}

}  // namespace quillora::platform
