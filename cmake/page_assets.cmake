# The page's embedded assets: web/ is built with Vite (npm run build) into the build tree, and
# tools/asset_embedder turns every output file into a Brotli-compressed C++ asset table.
#
# corvyn_build_page(OUT_DIR_VAR STAMP_VAR WEB_DIR dir)
#   Adds the custom command that builds the page in `dir` into ${CMAKE_CURRENT_BINARY_DIR}/page. It reruns
#   whenever a source or package file of the page changes. A page without node_modules fails the build
#   with a message saying how to install them.
# corvyn_embed_directory(TARGET DIR dir [DEPENDS files...])
#   An object library holding embedded_assets() for every file below `dir`.

set(CORVYN_PAGE_ASSETS_CMAKE_DIR ${CMAKE_CURRENT_LIST_DIR})

function(corvyn_build_page out_dir_var stamp_var)
  cmake_parse_arguments(ARG "" "WEB_DIR" "" ${ARGN})
  set(web ${ARG_WEB_DIR})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/page)
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/page.stamp)
  file(GLOB_RECURSE page_sources CONFIGURE_DEPENDS
       ${web}/src/* ${web}/public/* ${web}/build/* ${web}/index.html ${web}/package.json ${web}/package-lock.json
       ${web}/vite.config.* ${web}/tsconfig*.json ${web}/*.config.js ${web}/*.config.ts ${web}/*.config.mjs
       ${web}/node_modules/.package-lock.json)
  list(FILTER page_sources EXCLUDE REGEX "\\.test\\.ts$|\\.spec\\.ts$|/__tests__/")
  find_program(CORVYN_NPM npm)
  if(NOT CORVYN_NPM)
    message(FATAL_ERROR "npm was not found: the page in ${web} is built with Node.js 20 (run scripts/setup)")
  endif()
  # The page is built for the platform of this build: its help opens on this platform's tab.
  if(APPLE)
    set(platform macos)
  elseif(WIN32)
    set(platform windows)
  else()
    set(platform linux)
  endif()
  add_custom_command(
    OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DWEB_DIR=${web} -DOUT_DIR=${out} -DSTAMP=${stamp} -DNPM=${CORVYN_NPM}
            -DPLATFORM=${platform} -P ${CORVYN_PAGE_ASSETS_CMAKE_DIR}/build_page.cmake
    DEPENDS ${page_sources} ${CORVYN_PAGE_ASSETS_CMAKE_DIR}/build_page.cmake
    COMMENT "Building the page (npm run build in ${web})"
    VERBATIM)
  set(${out_dir_var} ${out} PARENT_SCOPE)
  set(${stamp_var} ${stamp} PARENT_SCOPE)
endfunction()

function(corvyn_embed_directory target)
  cmake_parse_arguments(ARG "" "DIR" "DEPENDS" ${ARGN})
  set(generated ${CMAKE_CURRENT_BINARY_DIR}/${target}_table.cpp)
  if(NOT ARG_DEPENDS)
    file(GLOB_RECURSE ARG_DEPENDS CONFIGURE_DEPENDS ${ARG_DIR}/*)
  endif()
  add_custom_command(
    OUTPUT ${generated}
    COMMAND asset_embedder ${ARG_DIR} ${generated}
    DEPENDS asset_embedder ${ARG_DEPENDS}
    COMMENT "Embedding the assets of ${ARG_DIR}"
    VERBATIM)
  add_library(${target} OBJECT ${generated})
  target_include_directories(${target} PRIVATE ${CORVYN_PAGE_ASSETS_CMAKE_DIR}/../src)
endfunction()

# corvyn_embed_file(OUTPUT_CPP FUNCTION FILE): a source defining `std::span<const unsigned char> FUNCTION()`
# in namespace corvyn_key_manager_lib with the bytes of FILE (regenerated when FILE changes).
function(corvyn_embed_file output function file)
  file(READ ${file} hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  file(CONFIGURE OUTPUT ${output} CONTENT
"// Generated from ${file}. Do not edit.\n#include <span>\n\nnamespace corvyn_key_manager_lib {\nnamespace {\nconst unsigned char kBytes[] = {${bytes}};\n}\nstd::span<const unsigned char> ${function}() { return kBytes; }\n}  // namespace corvyn_key_manager_lib\n")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
endfunction()
