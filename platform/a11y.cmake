# ravlen-a11y: a helper process that answers questions about the focused
# accessible element. libatspi ends its process when the accessibility bus is
# unreachable, so it never runs inside the program itself.
add_executable(ravlen-a11y ${CMAKE_CURRENT_LIST_DIR}/a11y/ravlen_a11y_main.cpp)
target_link_libraries(ravlen-a11y PRIVATE PkgConfig::ATSPI)
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)
target_link_libraries(ravlen-a11y PRIVATE PkgConfig::GIO)
# The program looks for the helper beside its own executable.
set_target_properties(ravlen-a11y PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/app)
