#pragma once
// The session bus connection that the application opened when it registered, for the parts that
// talk on the session bus from threads of their own (the keyring, notifications). g_bus_get
// hands out the same connection, but even when it is open its answer comes through GLib's
// thread pool: two threads made and a hand-over, on the way to the start's keyring answer.

#include <gio/gio.h>

#include "gnome/glib_ptr.hpp"

namespace quillora {

// Once the application is registered; any thread may then take it. A second call is ignored.
void share_session_bus(GDBusConnection* bus);

// A reference to the shared connection, or null before it is shared: then ask g_bus_get.
GObjectPtr<GDBusConnection> shared_session_bus();

}  // namespace quillora
