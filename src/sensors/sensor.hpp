#pragma once
// The interface both presence sensors implement, and what they send to the activity pipeline.

#include <expected>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "app_shell/app_handle.hpp"
#include "runtime/channel.hpp"
#include "sensors/monitor/records.hpp"
#include "sensors/network/records.hpp"

namespace quillora {

struct SensorStatus {
  enum class Kind { Stopped, Running, Error };
  Kind kind = Kind::Stopped;
  std::string error;  // only for Error

  static SensorStatus stopped() { return {}; }
  static SensorStatus running() { return {Kind::Running, {}}; }
  bool is_running() const { return kind == Kind::Running; }
};

class Sensor {
 public:
  virtual ~Sensor() = default;
  virtual std::string id() const = 0;
  virtual std::string name() const = 0;
  virtual std::expected<void, std::string> start(AppHandle app) = 0;
  virtual std::expected<void, std::string> stop() = 0;
  virtual SensorStatus status() const = 0;
};

// One message on the sensor payload channel: networks first, monitors second.
struct SensorPayload {
  using Networks = std::vector<NetworkActivityItem>;
  using Monitors = std::vector<MonitorActivityItem>;
  std::variant<Networks, Monitors> items;
};

// Managed state: the sending end of the sensor payload channel, looked up on every send.
struct SensorPayloadSender {
  rt::UnboundedSender<SensorPayload> sender;
};

// Starts every sensor in list order; a failure is printed and does not stop the next.
void start_all_sensors(const std::vector<std::unique_ptr<Sensor>>& sensors, const AppHandle& app);

// The sending rule shared by both sensors: look the sender up, convert only when present,
// never wait, stay silent when the channel is gone. `make` builds the payload.
template <class Make>
void send_sensor_payload(const AppHandle& app, Make&& make) {
  auto sender = app.try_state<SensorPayloadSender>();
  if (!sender) return;
  (void)sender->sender.send(make());
}

}  // namespace quillora
