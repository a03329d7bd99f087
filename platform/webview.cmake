# libravlen-webview.so: the shell's web views (WebKitGTK), loaded by the shell
# with dlopen when it builds its first window. It lands in the build's lib/,
# which every program finds through its build rpath; installed beside the
# program. Only ravlen_webview_api is exported.
if(RAVLEN_SANITIZE)
  # LeakSanitizer cannot walk the thread-local storage of a library loaded
  # later with dlopen: sanitizer builds load the web view at start instead.
  set(ravlen_webview_kind SHARED)
else()
  set(ravlen_webview_kind MODULE)
endif()
add_library(ravlen-webview ${ravlen_webview_kind} ${CMAKE_CURRENT_LIST_DIR}/webview/webview_module.cpp)
target_include_directories(ravlen-webview PRIVATE ${CMAKE_CURRENT_LIST_DIR}/linux)
target_link_libraries(ravlen-webview PRIVATE PkgConfig::WEBKIT)
set_target_properties(ravlen-webview PROPERTIES OUTPUT_NAME ravlen-webview
  LIBRARY_OUTPUT_DIRECTORY ${RAVLEN_MODULE_DIR} CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
# Whatever links the shell can open a window, so the module is built with it.
add_dependencies(ravlen-platform ravlen-webview)
if(RAVLEN_SANITIZE)
  target_link_libraries(ravlen-platform PUBLIC -Wl,--no-as-needed ravlen-webview -Wl,--as-needed)
endif()
