add_executable(local_bench ${CMAKE_CURRENT_LIST_DIR}/local_bench.cpp)
target_link_libraries(local_bench PRIVATE ravlen-app benchmark::benchmark)
