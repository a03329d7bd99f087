# The X11 clipboard and the foreground window talk to the X server through XCB
# (errors come back as values, never through a process-wide handler).
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb)
target_link_libraries(ravlen-platform PUBLIC PkgConfig::XCB)
