# Every case must end at once: a reader that waits on a pipe or reads
# /dev/zero runs into this time-out.
ravlen_add_test(NAME stray_files_test LABELS unit TIMEOUT 15
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/stray_files_test.cpp
  LIBS ravlen-app ravlen-platform-fake)
