# Build step that compiles files into the program: the page's folder ui/
# (Brotli-compressed, with the page script's hash for the security policy),
# the string table a second time as plain bytes for the host's own lookups,
# and the tray images. Also the application configuration's build settings.

set(RAVLEN_UPDATE_ENDPOINTS
  "https://amberpelican.app/updates/desktop/{{target}}-{{arch}}.json;https://api-eu.amberpelican.app/updates/desktop/{{target}}-{{arch}}.json"
  CACHE STRING "Update manifest URLs, in the order they are tried")
set(RAVLEN_UPDATE_PUBKEY
  "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk6IDc0MEU3MUZFQTAwNkZBRTkKUldUcCtnYWcvbkVPZE81eXlCUXRsdGk0UG90VVU0cmxtazVBRHJRV283T2NpcXNQOG9VVC91d1oK"
  CACHE STRING "The updater's minisign public key (Base64 of its two lines)")
# A failed package download is tried once more: from the site host on the
# regional API host, from the download host on its regional mirror ("host" or "host:port").
set(RAVLEN_UPDATE_SITE_HOST "amberpelican.app" CACHE STRING "Update site host")
set(RAVLEN_UPDATE_API_HOST "api-eu.amberpelican.app" CACHE STRING "Regional API host of the update service")
set(RAVLEN_UPDATE_DOWNLOAD_HOST "dl.amberpelican.app" CACHE STRING "Update package download host")
set(RAVLEN_UPDATE_MIRROR_HOST "dl-eu.amberpelican.app" CACHE STRING "Regional mirror of the download host")
# The build identifier: the sources' short revision when configured.
execute_process(COMMAND git rev-parse --short=7 HEAD WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
  OUTPUT_VARIABLE RAVLEN_BUILD_ID OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE ravlen_git_rc)
if(NOT ravlen_git_rc EQUAL 0 OR NOT RAVLEN_BUILD_ID MATCHES "^[0-9a-f]+$")
  set(RAVLEN_BUILD_ID "0000000")
endif()
string(SUBSTRING "${RAVLEN_BUILD_ID}" 0 7 RAVLEN_BUILD_ID)
configure_file(${CMAKE_CURRENT_LIST_DIR}/app_config_build.h.in ${CMAKE_CURRENT_BINARY_DIR}/generated/app_config_build.h)
target_include_directories(ravlen-app PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/generated)

add_executable(ravlen-embed-assets ${CMAKE_SOURCE_DIR}/tools/embed_assets.cpp)
target_link_libraries(ravlen-embed-assets PRIVATE OpenSSL::Crypto PkgConfig::BROTLI)

# ravlen_embed_table(<target> FUNCTION <qualified name> ROOT <folder> [SCRIPT <file under ROOT>]
#                    [EXCLUDE <regex>] [EXTRA <path> <file> ...])
# Adds to <target> a generated source defining `const AssetTable& <name>()`
# with every file under ROOT, and each EXTRA file under its own path (as if
# it lay under ROOT).
file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/generated)

function(ravlen_embed_table target)
  cmake_parse_arguments(E "" "FUNCTION;ROOT;SCRIPT;EXCLUDE" "EXTRA" ${ARGN})
  file(GLOB_RECURSE files CONFIGURE_DEPENDS RELATIVE ${E_ROOT} ${E_ROOT}/*)
  if(E_EXCLUDE)
    list(FILTER files EXCLUDE REGEX "${E_EXCLUDE}")
  endif()
  list(SORT files)
  set(script "-")
  if(E_SCRIPT AND EXISTS ${E_ROOT}/${E_SCRIPT})
    set(script ${E_SCRIPT})
  endif()
  string(REPLACE "::" "_" stem ${E_FUNCTION})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/generated/${target}_${stem}.cpp)
  set(deps)
  foreach(f IN LISTS files)
    list(APPEND deps ${E_ROOT}/${f})
  endforeach()
  # EXTRA pairs follow a "--" on the tool's command line; the files are dependencies.
  set(extra)
  set(is_file FALSE)
  foreach(item IN LISTS E_EXTRA)
    if(NOT extra)
      list(APPEND extra --)
    endif()
    list(APPEND extra ${item})
    if(is_file)
      list(APPEND deps ${item})
      set(is_file FALSE)
    else()
      set(is_file TRUE)
    endif()
  endforeach()
  add_custom_command(OUTPUT ${out}
    COMMAND ravlen-embed-assets table ${out} ${E_FUNCTION} ${E_ROOT} ${script} ${files} ${extra}
    DEPENDS ravlen-embed-assets ${deps}
    COMMENT "Embedding ${E_ROOT}" VERBATIM)
  target_sources(${target} PRIVATE ${out})
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/app/src)
endfunction()

# ravlen_embed_raw(<target> FUNCTION <qualified name> FILE <file>)
# Adds to <target> a generated source defining `std::string_view <name>()`.
function(ravlen_embed_raw target)
  cmake_parse_arguments(E "" "FUNCTION;FILE" "" ${ARGN})
  string(REPLACE "::" "_" stem ${E_FUNCTION})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/generated/${target}_${stem}.cpp)
  add_custom_command(OUTPUT ${out}
    COMMAND ravlen-embed-assets raw ${out} ${E_FUNCTION} ${E_FILE}
    DEPENDS ravlen-embed-assets ${E_FILE}
    COMMENT "Embedding ${E_FILE}" VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()

# The two Golos Text subsets come from the font package that scripts/setup fetches.
set(RAVLEN_GOLOS_FILES ${RAVLEN_THIRD_PARTY}/golos-text/files)
foreach(range IN ITEMS latin cyrillic)
  if(NOT EXISTS ${RAVLEN_GOLOS_FILES}/golos-text-${range}-wght-normal.woff2)
    message(FATAL_ERROR "Golos Text fonts missing: run scripts/setup first")
  endif()
endforeach()
ravlen_embed_table(ravlen-app FUNCTION ravlen::assets::app_assets ROOT ${CMAKE_SOURCE_DIR}/ui
  SCRIPT app.js EXCLUDE "^tests/"
  EXTRA fonts/golos-latin.woff2 ${RAVLEN_GOLOS_FILES}/golos-text-latin-wght-normal.woff2
        fonts/golos-cyrillic.woff2 ${RAVLEN_GOLOS_FILES}/golos-text-cyrillic-wght-normal.woff2)
ravlen_embed_raw(ravlen-app FUNCTION ravlen::strings::embedded_document FILE ${CMAKE_SOURCE_DIR}/ui/i18n.json)
ravlen_embed_raw(ravlen-app FUNCTION ravlen::tray_images::ready FILE ${CMAKE_SOURCE_DIR}/icons/tray/ready.png)
ravlen_embed_raw(ravlen-app FUNCTION ravlen::tray_images::recording FILE ${CMAKE_SOURCE_DIR}/icons/tray/recording.png)
ravlen_embed_raw(ravlen-app FUNCTION ravlen::tray_images::busy FILE ${CMAKE_SOURCE_DIR}/icons/tray/busy.png)
target_link_libraries(ravlen-app PUBLIC PkgConfig::BROTLI)
