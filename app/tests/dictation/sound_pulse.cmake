ravlen_add_test(NAME sound_pulse_test LABELS integration TIMEOUT 120
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sound_pulse_test.cpp
  LIBS ravlen-app ravlen-platform-fake)
target_include_directories(sound_pulse_test PRIVATE ${CMAKE_SOURCE_DIR}/platform/linux)
# The test measures what the sink's monitor heard; starved of processor time
# by the other tests, the server leaves gaps that stretch the sound, so it
# runs alone.
set_tests_properties(sound_pulse_test PROPERTIES RUN_SERIAL TRUE)
