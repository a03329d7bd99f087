# The resampler and the speech detector over long recordings (48 and 44.1 kHz
# stereo in), the resampler also with its per-sample reference.
add_executable(audio_bench ${CMAKE_CURRENT_LIST_DIR}/audio_bench.cpp)
target_link_libraries(audio_bench PRIVATE ravlen-app benchmark::benchmark)
# The one-hour runs take minutes each: the benchmark command leaves them out.
set_target_properties(audio_bench PROPERTIES RAVLEN_BENCH_ARGS "--benchmark_filter=-/3600/")
