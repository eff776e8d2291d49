// Display changes from a udev monitor of the "drm" subsystem; an eventfd wakes it for stop.
#include <libudev.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/owned.hpp"
#include "platform/displays.hpp"

namespace quillora::platform {
namespace {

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

// A pending error of the monitor's socket, read and cleared. ENOBUFS is an overrun of its
// buffer (events were lost), anything else a broken socket.
int take_socket_error(int fd) {
  int error = 0;
  socklen_t size = sizeof error;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) < 0) return errno;
  return error;
}

class UdevDisplayWatcher final : public DisplayChangeWatcher {
 public:
  std::optional<std::string> open() override {
    if (!wake_) {
      // Made once and kept across reopens: request_stop() may use it while open() runs.
      auto wake = std::make_unique<FileDescriptor>(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
      if (wake->get() < 0) return system_error_text("eventfd", errno);
      wake_ = std::move(wake);
    }
    monitor_.reset();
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

  std::optional<std::string> run(const std::function<void()>& on_change) override {
    if (!monitor_) return std::string("the udev monitor is not open");
    const int socket = udev_monitor_get_fd(monitor_.get());
    pollfd fds[2] = {{socket, POLLIN, 0}, {wake_->get(), POLLIN, 0}};
    for (;;) {
      int ready = ::poll(fds, 2, -1);
      if (ready < 0) {
        if (errno == EINTR) continue;
        return system_error_text("poll", errno);
      }
      if (fds[1].revents != 0) return std::nullopt;
      const short events = fds[0].revents;
      if (events & POLLNVAL) return std::string("the udev monitor's socket is not open");
      bool lost = false;
      if (events & POLLERR) {
        const int error = take_socket_error(socket);
        if (error != ENOBUFS && error != 0)
          return "the udev monitor's socket failed: " + system_error_text("recv", error);
        lost = error == ENOBUFS;  // the lost events may have been display changes
      }
      if (events & POLLHUP) return std::string("the udev monitor's socket hung up");
      bool device = false;
      if (events & POLLIN) {
        // Every event of a DRM device counts as a display change.
        Owned<udev_device, udev_device_unref> received(udev_monitor_receive_device(monitor_.get()));
        device = received != nullptr;
      }
      if (device || lost) on_change();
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
  Owned<udev, udev_unref> udev_;
  Owned<udev_monitor, udev_monitor_unref> monitor_;
};

}  // namespace

std::unique_ptr<DisplayChangeWatcher> make_display_change_watcher() {
  return std::make_unique<UdevDisplayWatcher>();
}

}  // namespace quillora::platform
