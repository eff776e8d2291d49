# Displays: DRM connectors in sysfs, and udevd's events on netlink for display changes.
ql_library(ql_platform_displays
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/display_sysfs.cpp
    ${CMAKE_CURRENT_LIST_DIR}/display_udev_watcher.cpp
    ${CMAKE_CURRENT_LIST_DIR}/udev_message.cpp
  LIBS ql_common)
