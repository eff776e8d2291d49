/*
 * Starts each sensor in turn, printing a failed start with its id to stderr and going on.
 */
#include "sensors/sensor.hpp"

#include <cstdio>

namespace quillora {

void start_all_sensors(const std::vector<std::unique_ptr<Sensor>>& sensors, const AppHandle& app) {
  for (const auto& sensor : sensors) {
    auto started = sensor->start(app);
    if (!started) {
      std::fprintf(stderr, "Failed to start sensor '%s': %s\n", sensor->id().c_str(),
                   started.error().c_str());
    }
  }
}

}  // namespace quillora
