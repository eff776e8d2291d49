#pragma once
// The office the backend detected for this computer, kept between uploads and announced on change.

#include <memory>
#include <mutex>
#include <optional>

#include "app_shell/app_handle.hpp"
#include "auth/auth_state.hpp"
#include "runtime/task.hpp"
#include "runtime/watch.hpp"
#include "wire/records.hpp"

namespace quillora {

// Managed state.
struct DetectedOfficeState {
  std::mutex mutex;
  std::optional<DetectedOffice> office;
};

class DetectedOfficeSink {
 public:
  virtual ~DetectedOfficeSink() = default;
  virtual void set(std::optional<DetectedOffice> office) = 0;
};

// Stores the office when it differs from the held one and emits "detected-office-changed".
void set_detected_office(const AppHandle& app, std::optional<DetectedOffice> office);
// Drops the held office, announcing it only when one was held.
void clear_detected_office(const AppHandle& app);
std::optional<DetectedOffice> detected_office_snapshot(DetectedOfficeState& state);

// {"uuid":..,"name":..} in this order, or null.
RawJson detected_office_json(const std::optional<DetectedOffice>& office);
// Body of the command `get_detected_office`.
RawJson detected_office_response(DetectedOfficeState& state);

// Clears the office on every AuthState change until the sender is gone.
rt::Task<void> detected_office_task(AppHandle app, rt::WatchReceiver<AuthState> auth);

// Starts the detected-office task and returns the sink the pipeline hands its answers to.
std::shared_ptr<DetectedOfficeSink> new_detected_office_sink(AppHandle app,
                                                             rt::WatchReceiver<AuthState> auth);

}  // namespace quillora
