# The page bundle, the injected scripts and the default icon, compiled into `nimbrel_assets`.
# A host tool compresses the bundle and writes an assembler file (.incbin of every stored file)
# and a C++ file with the lookup tables into ${CMAKE_BINARY_DIR}/generated/.

set(NIMBREL_ICON_RGBA "${CMAKE_SOURCE_DIR}/icons/32x32.rgba" CACHE FILEPATH
    "Default window icon: 32 x 32 pixels, raw RGBA")

if(NOT EXISTS "${NIMBREL_DIST_DIR}/index.html")
  message(FATAL_ERROR
    "No built pages in ${NIMBREL_DIST_DIR} (index.html is missing). Build the pages first with "
    "`npm run build` in ${CMAKE_SOURCE_DIR}, or point -DNIMBREL_DIST_DIR at a built bundle.")
endif()
if(NOT EXISTS "${NIMBREL_ICON_RGBA}")
  message(FATAL_ERROR "No program icon at ${NIMBREL_ICON_RGBA} (32 x 32 raw RGBA, 4096 bytes).")
endif()

set(NIMBREL_INJECTED_SCRIPTS
  "${CMAKE_SOURCE_DIR}/src/shell/scripts/ipc.js"
  "${CMAKE_SOURCE_DIR}/src/shell/scripts/link_interception.js")

add_executable(nimbrel_embed_assets tools/embed-assets/embed_assets.cpp)
target_include_directories(nimbrel_embed_assets PRIVATE src)
target_link_libraries(nimbrel_embed_assets PRIVATE PkgConfig::BROTLI OpenSSL::Crypto Threads::Threads)

# Adding or removing a bundle file re-runs the configure step, which refreshes this list.
file(GLOB_RECURSE NIMBREL_DIST_FILES CONFIGURE_DEPENDS LIST_DIRECTORIES false "${NIMBREL_DIST_DIR}/*")

set(NIMBREL_GENERATED_DIR "${CMAKE_BINARY_DIR}/generated")
set(NIMBREL_ASSETS_S "${NIMBREL_GENERATED_DIR}/embedded_assets.S")
set(NIMBREL_ASSETS_CPP "${NIMBREL_GENERATED_DIR}/embedded_assets.cpp")

set(script_args "")
foreach(script IN LISTS NIMBREL_INJECTED_SCRIPTS)
  list(APPEND script_args --script "${script}")
endforeach()

# The tool rewrites its outputs only when their content changes (Ninja restats them), so an
# unchanged bundle neither reassembles nor recompiles.
add_custom_command(
  OUTPUT "${NIMBREL_ASSETS_S}" "${NIMBREL_ASSETS_CPP}"
  COMMAND nimbrel_embed_assets
          --dist "${NIMBREL_DIST_DIR}"
          ${script_args}
          --icon "${NIMBREL_ICON_RGBA}"
          --out "${NIMBREL_GENERATED_DIR}"
  DEPENDS nimbrel_embed_assets ${NIMBREL_DIST_FILES} ${NIMBREL_INJECTED_SCRIPTS} "${NIMBREL_ICON_RGBA}"
  COMMENT "Embedding the page bundle from ${NIMBREL_DIST_DIR}"
  VERBATIM)

add_library(nimbrel_assets STATIC "${NIMBREL_ASSETS_S}" "${NIMBREL_ASSETS_CPP}")
target_link_libraries(nimbrel_assets PUBLIC nimbrel_core)
