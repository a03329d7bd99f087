# History commands on the main thread: history_list over 10,000 entries against
# a plain read-and-parse loop, and history_play of a 10-minute recording.
add_executable(history_commands_bench ${CMAKE_CURRENT_LIST_DIR}/history_commands_bench.cpp)
target_link_libraries(history_commands_bench PRIVATE ravlen-app ravlen-platform-fake benchmark::benchmark)
