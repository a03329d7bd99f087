# libravlen-webview.so: the shell's web views (WebKitGTK), loaded by the shell
# with dlopen when it builds its first window. It lands in the build's lib/,
# which every program finds through its build rpath; installed beside the
# program. Only ravlen_webview_api is exported.
add_library(ravlen-webview MODULE ${CMAKE_CURRENT_LIST_DIR}/webview/webview_module.cpp)
target_include_directories(ravlen-webview PRIVATE ${CMAKE_CURRENT_LIST_DIR}/linux)
target_link_libraries(ravlen-webview PRIVATE PkgConfig::WEBKIT)
set_target_properties(ravlen-webview PROPERTIES OUTPUT_NAME ravlen-webview
  LIBRARY_OUTPUT_DIRECTORY ${RAVLEN_MODULE_DIR} CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
# Whatever links the shell can open a window, so the module is built with it.
add_dependencies(ravlen-platform ravlen-webview)
