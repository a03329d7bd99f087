# Installing an update package against minisign and tar (by hand:
# build/bench/update_bench [package MiB]).
add_executable(update_bench ${CMAKE_CURRENT_LIST_DIR}/update_bench.cpp)
target_link_libraries(update_bench PRIVATE ravlen-app ravlen-update-testkit)
