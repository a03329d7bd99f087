# Clipboard round trips on a private Xvfb: what saving and restoring costs a paste.
add_executable(x11_clipboard_bench ${CMAKE_CURRENT_LIST_DIR}/x11_clipboard_bench.cpp)
target_link_libraries(x11_clipboard_bench PRIVATE ravlen-platform ravlen-platform-fake benchmark::benchmark)
target_include_directories(x11_clipboard_bench PRIVATE ${CMAKE_SOURCE_DIR}/platform/linux)
