#pragma once
// The D-Bus interfaces the tray item exports: org.kde.StatusNotifierItem and
// com.canonical.dbusmenu, parsed once and kept for the process's life.

#include <gio/gio.h>

namespace quillora::shell {

GDBusNodeInfo* status_notifier_interfaces();
// One interface of them by name; null for a name not among them.
GDBusInterfaceInfo* status_notifier_interface(const char* name);

}  // namespace quillora::shell
