# ql_asset_table(<target> <dir> <symbol>): packs every file under <dir> into a generated source
# that defines `quillora::AssetTable <symbol>()` and adds it to <target>. Adding, removing or
# changing a file under <dir> regenerates it (the glob is checked on every build).
function(ql_asset_table target dir symbol)
  string(MAKE_C_IDENTIFIER "${symbol}" stem)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${stem}.cpp)
  file(GLOB_RECURSE inputs CONFIGURE_DEPENDS LIST_DIRECTORIES false "${dir}/*")
  add_custom_command(
    OUTPUT ${out}
    COMMAND asset-table-gen table ${dir} ${out} ${symbol}
    DEPENDS asset-table-gen ${inputs}
    COMMENT "Packing ${dir} into ${symbol}"
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()

# ql_embed_texts(<target> <symbol> <file>...): `std::vector<std::string> <symbol>()` with the
# files' contents in order; a file that does not exist yet embeds "" until it appears.
function(ql_embed_texts target symbol)
  string(MAKE_C_IDENTIFIER "${symbol}" stem)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${stem}.cpp)
  set(existing "")
  foreach(file IN LISTS ARGN)
    get_filename_component(parent ${file} DIRECTORY)
    get_filename_component(name ${file} NAME)
    # Globbing the exact name makes a later appearance of the file reconfigure the build.
    file(GLOB found CONFIGURE_DEPENDS "${parent}/${name}")
    list(APPEND existing ${found})
  endforeach()
  add_custom_command(
    OUTPUT ${out}
    COMMAND asset-table-gen text ${out} ${symbol} ${ARGN}
    DEPENDS asset-table-gen ${existing}
    COMMENT "Embedding ${symbol}"
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()

# ql_embed_bytes(<target> <symbol> <file> [PACKED]): `std::span<const std::uint8_t> <symbol>()`;
# PACKED for bytes a start never reads, kept with the packed files.
function(ql_embed_bytes target symbol file)
  cmake_parse_arguments(ARG "PACKED" "" "" ${ARGN})
  set(mode bytes)
  if(ARG_PACKED)
    set(mode packed-bytes)
  endif()
  string(MAKE_C_IDENTIFIER "${symbol}" stem)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${stem}.cpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND asset-table-gen ${mode} ${out} ${symbol} ${file}
    DEPENDS asset-table-gen ${file}
    COMMENT "Embedding ${file}"
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()
