# Model store throughput against sha256sum and the curl tool (by hand:
# build/bench/model_bench [hash MiB] [download MiB]).
add_executable(model_bench ${CMAKE_CURRENT_LIST_DIR}/model_bench.cpp)
target_link_libraries(model_bench PRIVATE ravlen-core ravlen-platform-fake)
target_compile_definitions(model_bench PRIVATE RAVLEN_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
