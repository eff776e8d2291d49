pkg_check_modules(QL_LIBNOTIFY REQUIRED IMPORTED_TARGET libnotify)
ql_library(ql_platform_notifier
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/notifier_libnotify.cpp
  LIBS ql_gnome PkgConfig::QL_LIBNOTIFY)
