# The program with a model and mirror of the test's choosing (tests and
# benchmarks only; never installed).
add_executable(amber-pelican-testbed ${CMAKE_CURRENT_LIST_DIR}/testbed/testbed_main.cpp)
target_link_libraries(amber-pelican-testbed PRIVATE ravlen-app)
