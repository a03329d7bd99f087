ravlen_add_test(NAME history_test LABELS unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/history_test.cpp ${CMAKE_CURRENT_LIST_DIR}/history_upkeep_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/history_shell_test.cpp
  LIBS ravlen-app ravlen-platform-fake)

# A dictation killed while it records: a child program records into the
# history and is killed with SIGKILL; the test settles what it left behind.
add_executable(history_record_child ${CMAKE_CURRENT_LIST_DIR}/history_record_child.cpp)
target_link_libraries(history_record_child PRIVATE ravlen-app)
ravlen_add_test(NAME history_crash_test LABELS integration
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/history_crash_test.cpp
  LIBS ravlen-app ravlen-platform-fake)
add_dependencies(history_crash_test history_record_child)
target_compile_definitions(history_crash_test PRIVATE
  RAVLEN_HISTORY_RECORD_CHILD="$<TARGET_FILE:history_record_child>")
