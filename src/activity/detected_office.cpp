/*
 * Holds the office the backend reported for this computer in app-managed state and tells the page
 * when it changes. The pipeline reports through the sink, which funnels into set_detected_office;
 * a spawned task clears the office on each auth change. Both paths compare and write under the
 * state's mutex, emit only after releasing it, and do nothing when the state is not registered.
 */
#include "activity/detected_office.hpp"

#include <exception>

#include "runtime/runtime.hpp"

namespace quillora {
namespace {

constexpr const char* kDetectedOfficeChanged = "detected-office-changed";

void announce(const AppHandle& app, const std::optional<DetectedOffice>& office) {
  try {
    app.emit(kDetectedOfficeChanged, detected_office_json(office));
  } catch (const std::exception&) {
    // The stored value stays as set.
  }
}

class AppDetectedOfficeSink final : public DetectedOfficeSink {
 public:
  explicit AppDetectedOfficeSink(AppHandle app) : app_(std::move(app)) {}
  void set(std::optional<DetectedOffice> office) override {
    set_detected_office(app_, std::move(office));
  }

 private:
  AppHandle app_;
};

}  // namespace

void set_detected_office(const AppHandle& app, std::optional<DetectedOffice> office) {
  auto state = app.try_state<DetectedOfficeState>();
  if (!state) return;
  {
    std::lock_guard lock(state->mutex);
    // Equal values return before the emit, so repeated identical answers from the backend announce
    // nothing.
    if (state->office == office) return;
    state->office = office;
  }
  // Emitting outside the lock keeps the mutex from being held across the app's event dispatch.
  announce(app, office);
}

void clear_detected_office(const AppHandle& app) {
  auto state = app.try_state<DetectedOfficeState>();
  if (!state) return;
  {
    std::lock_guard lock(state->mutex);
    if (!state->office) return;
    state->office.reset();
  }
  announce(app, std::nullopt);
}

std::optional<DetectedOffice> detected_office_snapshot(DetectedOfficeState& state) {
  std::lock_guard lock(state.mutex);
  return state.office;
}

RawJson detected_office_json(const std::optional<DetectedOffice>& office) {
  if (!office) return RawJson::null();
  nlohmann::ordered_json value;
  value["uuid"] = office->uuid;
  value["name"] = office->name;
  return RawJson{value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)};
}

RawJson detected_office_response(DetectedOfficeState& state) {
  return detected_office_json(detected_office_snapshot(state));
}

rt::Task<void> detected_office_task(AppHandle app, rt::WatchReceiver<AuthState> auth) {
  for (;;) {
    const bool changed = co_await auth.changed();
    if (!changed) co_return;  // the sender is gone
    auth.mark_seen();         // several changes before we look count as one
    clear_detected_office(app);
  }
}

std::shared_ptr<DetectedOfficeSink> new_detected_office_sink(AppHandle app,
                                                             rt::WatchReceiver<AuthState> auth) {
  // Marking the current value seen before spawning means only later auth changes clear the office,
  // not the state already in effect.
  auth.mark_seen();
  rt::spawn(detected_office_task(app, std::move(auth)));
  return std::make_shared<AppDetectedOfficeSink>(std::move(app));
}

}  // namespace quillora
