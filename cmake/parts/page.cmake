# The main window's page outside the program: a server of the embedded page
# table for the page tests (ui/tests) and the page benchmark.
add_executable(ravlen-page-server ${CMAKE_SOURCE_DIR}/tools/page_server/page_server.cpp)
target_link_libraries(ravlen-page-server PRIVATE ravlen-app Threads::Threads)

ravlen_include_tests(${CMAKE_SOURCE_DIR}/ui/tests)
