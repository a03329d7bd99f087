# The update module unpacks packages with libarchive.
target_link_libraries(ravlen-app PUBLIC PkgConfig::LIBARCHIVE)
