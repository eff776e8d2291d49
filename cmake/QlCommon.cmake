# Shared flags, third-party targets and helpers for every area of the tree.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(Boost 1.81 REQUIRED)
# g++ 12 has no <format>: text formatting goes through {fmt}.
find_package(fmt REQUIRED)

add_library(ql_warnings INTERFACE)
target_compile_options(ql_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast -Wcast-align
  -Wunused -Woverloaded-virtual -Wnull-dereference -Wformat=2 -Wimplicit-fallthrough)

if(QL_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(QL_SANITIZE_THREAD)
  if(QL_SANITIZE)
    message(FATAL_ERROR "ThreadSanitizer cannot be combined with AddressSanitizer")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
  # Asio's reference counts release with a fence, which ThreadSanitizer does not model: every
  # executor freed on another thread would be reported. Its fallback counts are plain atomics.
  add_compile_definitions(BOOST_ASIO_DISABLE_STD_ATOMIC)
endif()

# The shipped build (Release, gcc) is optimised as one unit at each link and drops the code
# nothing reaches: a start faults the executable's code in by the page-cache folio, so the size
# of its code is what a start maps. Tests link the same way (fat objects, which would spare them
# the link-time pass, trip ld over archives named twice on one link line).
if(CMAKE_BUILD_TYPE STREQUAL "Release" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU"
   AND NOT QL_SANITIZE AND NOT QL_SANITIZE_THREAD)
  set(QL_SHIPPED_BUILD ON)
  set(CMAKE_INTERPROCEDURAL_OPTIMIZATION ON)
  # -Os, not CMake's -O3: the code is 553 KB instead of 1.7 MB. A collection of 50 links
  # still takes a fraction of a millisecond, and nothing else here spends its time in loops.
  string(REPLACE "-O3" "-Os" CMAKE_C_FLAGS_RELEASE "${CMAKE_C_FLAGS_RELEASE}")
  string(REPLACE "-O3" "-Os" CMAKE_CXX_FLAGS_RELEASE "${CMAKE_CXX_FLAGS_RELEASE}")
  add_compile_options(-ffunction-sections -fdata-sections)
  # -Wno-odr: gcc 12 names the fields of coroutine frames per unit and takes them for ODR faults.
  add_link_options(-Wl,--gc-sections -Wno-odr)
  # The C++ run time and {fmt} are linked in, so only the part the program uses is mapped: as
  # shared libraries they cost a start three more objects to load and relocate and some 480 KiB
  # of private pages, of which the tray uses a small part. The modules carry their own copy
  # likewise, so loading one never maps the shared C++ library either.
  add_link_options(-static-libstdc++ -static-libgcc)
  add_library(ql_fmt INTERFACE)
  target_link_libraries(ql_fmt INTERFACE fmt::fmt-header-only)
  # Nothing formats by locale ("{:L}"): without this, {fmt} links std::locale and with it every
  # facet of the C++ run time. Only here: the shared library was built without it.
  target_compile_definitions(ql_fmt INTERFACE FMT_STATIC_THOUSANDS_SEPARATOR=',')
else()
  add_library(ql_fmt INTERFACE)
  target_link_libraries(ql_fmt INTERFACE fmt::fmt)
endif()

# Boost.Asio without the deprecated pieces; coroutines come with C++20.
add_library(ql_asio INTERFACE)
target_link_libraries(ql_asio INTERFACE Boost::boost Threads::Threads)
target_compile_definitions(ql_asio INTERFACE BOOST_ASIO_NO_DEPRECATED BOOST_ASIO_HAS_CO_AWAIT)

# ql_module(<target> OUTPUT_NAME <name> SOURCES ... [LIBS ...]): a module of the program's own,
# loaded with dlopen(): built beside the executable as <name>.so, installed in
# <libdir>/quillora-vumo, exporting only what it marks visible. The loader looks in both places
# relative to the running executable; the target's properties QL_MODULE_FILE and
# QL_INSTALL_DIR_FROM_BINDIR name the file and the installed folder as seen from the
# executable's. Its link fails when it leaves a symbol undefined, except under clang's
# sanitizers, which leave their runtime to the executable that loads the module.
function(ql_module target)
  set_property(GLOBAL APPEND PROPERTY QL_PROGRAM_MODULES ${target})
  cmake_parse_arguments(ARG "" "OUTPUT_NAME" "SOURCES;LIBS" ${ARGN})
  include(GNUInstallDirs)
  set(libdir ${CMAKE_INSTALL_LIBDIR}/quillora-vumo)
  file(RELATIVE_PATH from_bindir ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_PREFIX}/${libdir})
  add_library(${target} MODULE ${ARG_SOURCES})
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} ql_warnings)
  set_target_properties(${target} PROPERTIES
    PREFIX "" OUTPUT_NAME ${ARG_OUTPUT_NAME} SUFFIX ".so"
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/src
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
    QL_MODULE_FILE ${ARG_OUTPUT_NAME}.so QL_INSTALL_DIR_FROM_BINDIR ${from_bindir})
  if(NOT (QL_SANITIZE AND CMAKE_CXX_COMPILER_ID MATCHES "Clang"))
    target_link_options(${target} PRIVATE -Wl,--no-undefined)
  endif()
  # What a module takes from static archives (the C++ run time of the shipped build) stays its
  # own: exported, the run time's unique symbols would keep the module from ever being unloaded.
  target_link_options(${target} PRIVATE -Wl,--exclude-libs,ALL)
  install(TARGETS ${target} LIBRARY DESTINATION ${libdir})
endfunction()

# ql_module_beside(<target> <module>...): a link to each of the program's modules named beside an
# executable outside src/ (tests, benchmarks, harnesses), so it finds them as the program does.
function(ql_module_beside target)
  foreach(module IN LISTS ARGN)
    add_dependencies(${target} ${module})
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E create_symlink $<TARGET_FILE:${module}>
              $<TARGET_FILE_DIR:${target}>/$<TARGET_FILE_NAME:${module}>
      VERBATIM)
  endforeach()
endfunction()

# ql_program_modules_beside(<target>): every module of the program beside an executable that runs
# the whole program (the harnesses).
function(ql_program_modules_beside target)
  get_property(modules GLOBAL PROPERTY QL_PROGRAM_MODULES)
  ql_module_beside(${target} ${modules})
endfunction()

# ql_library(<name> SOURCES ... [LIBS ...]): a static library of one area, rooted at src/.
function(ql_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_LIBS} nlohmann_json::nlohmann_json ql_fmt PRIVATE ql_warnings)
endfunction()

# clang 16 implements what libstdc++ 12 needs for <expected> but still reports the older
# concepts level; the fuzz build (clang only) raises it so the same sources compile.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-D__cpp_concepts=202002L> $<$<COMPILE_LANGUAGE:CXX>:-Wno-macro-redefined>)
endif()

# ql_subdirectories(): adds every folder below the current one that has a CMakeLists.txt.
function(ql_subdirectories)
  file(GLOB dirs LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(dir IN LISTS dirs)
    if(IS_DIRECTORY ${dir} AND EXISTS ${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()
