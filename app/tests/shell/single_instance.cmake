add_executable(instance_child ${CMAKE_CURRENT_LIST_DIR}/instance_child.cpp)
target_link_libraries(instance_child PRIVATE ravlen-app ravlen-platform-fake)

ravlen_add_test(NAME single_instance_ipc_test LABELS integration
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/single_instance_ipc_test.cpp LIBS ravlen-app ravlen-platform-fake)
add_dependencies(single_instance_ipc_test instance_child)
target_compile_definitions(single_instance_ipc_test PRIVATE RAVLEN_INSTANCE_CHILD="$<TARGET_FILE:instance_child>")

ravlen_add_test(NAME single_instance_test LABELS unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/single_instance_test.cpp LIBS ravlen-app ravlen-platform-fake)
