#include "gnome/session_bus.hpp"

#include <atomic>

namespace quillora {
namespace {

// Set once and never released: the connection stays open for the life of the process, as the
// application's own does.
std::atomic<GDBusConnection*> shared{nullptr};

}  // namespace

void share_session_bus(GDBusConnection* bus) {
  if (!bus) return;
  GDBusConnection* expected = nullptr;
  g_object_ref(bus);
  if (!shared.compare_exchange_strong(expected, bus, std::memory_order_acq_rel))
    g_object_unref(bus);
}

GObjectPtr<GDBusConnection> shared_session_bus() {
  GDBusConnection* bus = shared.load(std::memory_order_acquire);
  return GObjectPtr<GDBusConnection>(bus ? G_DBUS_CONNECTION(g_object_ref(bus)) : nullptr);
}

}  // namespace quillora
