ravlen_add_test(NAME diag_report_test LABELS unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/diag_report_test.cpp ${CMAKE_CURRENT_LIST_DIR}/diag_queue_test.cpp
  LIBS ravlen-core ravlen-platform-fake)

# A small program that dies through the fatal path, for the crash report test.
add_executable(diag_crash_child ${CMAKE_CURRENT_LIST_DIR}/diag_crash_child.cpp)
target_link_libraries(diag_crash_child PRIVATE ravlen-core)

ravlen_add_test(NAME diag_upload_test LABELS integration
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/diag_upload_test.cpp
  LIBS ravlen-core ravlen-platform-fake ravlen-test-services)
target_compile_definitions(diag_upload_test PRIVATE DIAG_CRASH_CHILD="$<TARGET_FILE:diag_crash_child>")
add_dependencies(diag_upload_test diag_crash_child)
