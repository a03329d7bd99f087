# Streaming a 60 s recording to the fake cloud service over loopback.
add_executable(cloud_stream_bench ${CMAKE_CURRENT_LIST_DIR}/cloud_stream_bench.cpp)
target_link_libraries(cloud_stream_bench PRIVATE ravlen-core ravlen-platform ravlen-fake-cloud benchmark::benchmark)
target_include_directories(cloud_stream_bench PRIVATE ${CMAKE_SOURCE_DIR}/platform/linux)
