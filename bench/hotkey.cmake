# The dictation key on a private Xvfb: XTest key press to the application callback.
add_executable(hotkey_bench ${CMAKE_CURRENT_LIST_DIR}/hotkey_bench.cpp)
target_link_libraries(hotkey_bench PRIVATE ravlen-app ravlen-platform ravlen-platform-fake benchmark::benchmark)
target_include_directories(hotkey_bench PRIVATE ${CMAKE_SOURCE_DIR}/platform/linux ${CMAKE_SOURCE_DIR}/platform/tests)
