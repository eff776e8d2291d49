# Sign-in: the refresh token in the Secret Service and the machine id file. libsecret is a module
# of its own (secret_module.hpp), loaded with the first read, save or removal of the token.
pkg_check_modules(QL_LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(QL_AUTH_GIO REQUIRED IMPORTED_TARGET gio-2.0)
ql_module(ql_secret_module OUTPUT_NAME quillora-vumo-secret
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/secret_module_libsecret.cpp
    ${CMAKE_CURRENT_LIST_DIR}/secret_store_steps.cpp
  LIBS PkgConfig::QL_LIBSECRET ql_gnome)
target_compile_definitions(ql_secret_module PRIVATE QL_PROGRAM_VERSION="${PROJECT_VERSION}")
# Never unloaded (libsecret's GTypes cannot be), so unlike the HTTP module it needs no
# -fno-gnu-unique.
get_target_property(QL_SECRET_MODULE ql_secret_module QL_MODULE_FILE)
get_target_property(QL_SECRET_MODULE_INSTALL_DIR ql_secret_module QL_INSTALL_DIR_FROM_BINDIR)

ql_library(ql_platform_auth
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/secret_store_service.cpp
    ${CMAKE_CURRENT_LIST_DIR}/secret_store_calls.cpp ${CMAKE_CURRENT_LIST_DIR}/secret_store_steps.cpp
    ${CMAKE_CURRENT_LIST_DIR}/machine_id.cpp
  LIBS ql_common ql_gnome ql_session_bus PkgConfig::QL_AUTH_GIO)
target_compile_definitions(ql_platform_auth PRIVATE QL_PROGRAM_VERSION="${PROJECT_VERSION}"
  QL_SECRET_MODULE="${QL_SECRET_MODULE}" QL_SECRET_MODULE_INSTALL_DIR="${QL_SECRET_MODULE_INSTALL_DIR}")
# Whatever links the store needs the module built.
add_dependencies(ql_platform_auth ql_secret_module)
