ravlen_add_test(NAME installer_referral_test LABELS unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/installer_referral_test.cpp LIBS ravlen-app ravlen-platform-fake)
