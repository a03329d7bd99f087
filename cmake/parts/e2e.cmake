# End-to-end tests: the whole program under Xvfb (tests/e2e/*.cmake).
ravlen_include_tests(${CMAKE_SOURCE_DIR}/tests/e2e)
