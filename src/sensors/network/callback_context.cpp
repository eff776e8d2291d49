#include "sensors/network/callback_context.hpp"

namespace quillora {

InFlightGuard::~InFlightGuard() {
  if (context_.in_flight.fetch_sub(1) == 1) {
    std::lock_guard lock(context_.mutex);
    context_.cv.notify_all();
  }
}

void notify_trigger(CallbackContext* context) {
  if (context == nullptr) return;
  // Counted in before the flag is read, so a callback that saw it clear is waited for.
  context->in_flight.fetch_add(1);
  InFlightGuard guard(*context);
  if (context->stopped->load()) return;
  std::lock_guard lock(context->trigger_mutex);
  if (context->trigger) context->trigger();
}

void mib_notification_thunk(CallbackContext* context) { notify_trigger(context); }

void wlan_notification_thunk(CallbackContext* context) { notify_trigger(context); }

}  // namespace quillora
