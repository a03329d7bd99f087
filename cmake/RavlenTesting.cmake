# ravlen_add_test(NAME name LABELS unit|integration|desktop|page|e2e SOURCES ... LIBS ...
#                 [TIMEOUT seconds] [ENV VAR=value ...])
# One GoogleTest executable, registered with ctest as one test carrying the labels.
function(ravlen_add_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "LABELS;SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  add_test(NAME ${T_NAME} COMMAND ${T_NAME} --gtest_color=no)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT})
  if(T_ENV)
    set_tests_properties(${T_NAME} PROPERTIES ENVIRONMENT "${T_ENV}")
  endif()
endfunction()

# Each folder's tests live in *.cmake files beside them, one per module, so that
# modules can add tests without touching a shared list. Sub-folders (one per
# area of the program) are searched too.
macro(ravlen_include_tests dir)
  file(GLOB_RECURSE _ravlen_test_parts CONFIGURE_DEPENDS ${dir}/*.cmake)
  list(SORT _ravlen_test_parts)
  foreach(_part IN LISTS _ravlen_test_parts)
    include(${_part})
  endforeach()
endmacro()
