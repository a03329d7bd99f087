ravlen_add_test(NAME x11_keycodes_test LABELS unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/x11_keycodes_test.cpp
  LIBS ravlen-platform)

ravlen_add_test(NAME x11_keycodes_desktop_test LABELS desktop
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/x11_keycodes_desktop_test.cpp
  LIBS ravlen-platform ravlen-platform-fake)
target_include_directories(x11_keycodes_desktop_test PRIVATE ${CMAKE_SOURCE_DIR}/platform/linux)
