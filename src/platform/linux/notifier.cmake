pkg_check_modules(QL_LIBNOTIFY REQUIRED IMPORTED_TARGET libnotify)
ql_library(ql_platform_notifier
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/notifier_libnotify.cpp ${CMAKE_CURRENT_LIST_DIR}/libnotify_use.cpp
  LIBS PkgConfig::QL_LIBNOTIFY)
