ravlen_add_test(NAME sound_pulse_test LABELS integration TIMEOUT 120
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sound_pulse_test.cpp
  LIBS ravlen-app ravlen-platform-fake)
target_include_directories(sound_pulse_test PRIVATE ${CMAKE_SOURCE_DIR}/platform/linux)
