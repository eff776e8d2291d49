# Sign-in: the refresh token in the Secret Service (libsecret) and the machine id file.
pkg_check_modules(QL_LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
ql_library(ql_platform_auth
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/secret_store_libsecret.cpp
    ${CMAKE_CURRENT_LIST_DIR}/secret_store_calls.cpp ${CMAKE_CURRENT_LIST_DIR}/machine_id.cpp
  LIBS ql_common PkgConfig::QL_LIBSECRET)
