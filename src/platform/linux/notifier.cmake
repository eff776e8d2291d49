# Desktop notifications: org.freedesktop.Notifications through GDBus.
pkg_check_modules(QL_NOTIFIER_GIO REQUIRED IMPORTED_TARGET gio-2.0)
ql_library(ql_platform_notifier
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/notifier_gdbus.cpp
  LIBS ql_gnome ql_session_bus PkgConfig::QL_NOTIFIER_GIO)
