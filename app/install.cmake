# Install rules: the install prefix is the program's install root, laid out
# so that an update can add a version beside the running one and switch to it:
#   versions/<version>/amber-pelican    the program
#   versions/<version>/libravlen-webview.so  its window's web view, loaded on use
#   versions/<version>/lib/             sherpa-onnx's libraries
#   current -> versions/<version>       what the launcher (and start at login) runs
#   installed-size                      the size in KiB, refreshed by the program
#   share/applications/amber-pelican.desktop
if(TARGET amber-pelican)
  set(ravlen_version_dir versions/${PROJECT_VERSION})
  set_target_properties(amber-pelican PROPERTIES INSTALL_RPATH "$ORIGIN/lib")
  install(TARGETS amber-pelican RUNTIME DESTINATION ${ravlen_version_dir})
  install(TARGETS ravlen-webview LIBRARY DESTINATION ${ravlen_version_dir})
  install(FILES ${RAVLEN_SHERPA_DIR}/libsherpa-onnx-c-api.so ${RAVLEN_SHERPA_DIR}/libonnxruntime.so
          DESTINATION ${ravlen_version_dir}/lib)
  install(CODE "
    set(root \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
    file(CREATE_LINK ${ravlen_version_dir} \"\${root}/current.new\" SYMBOLIC)
    file(RENAME \"\${root}/current.new\" \"\${root}/current\")
    file(GLOB_RECURSE files LIST_DIRECTORIES false \"\${root}/versions/*\")
    set(bytes 0)
    foreach(f IN LISTS files)
      if(NOT IS_SYMLINK \"\${f}\")
        file(SIZE \"\${f}\" size)
        math(EXPR bytes \"\${bytes} + \${size}\")
      endif()
    endforeach()
    math(EXPR kib \"\${bytes} / 1024\")
    file(WRITE \"\${root}/installed-size\" \"\${kib}\\n\")
    file(MAKE_DIRECTORY \"\${root}/share/applications\")
    file(WRITE \"\${root}/share/applications/amber-pelican.desktop\"
\"[Desktop Entry]
Type=Application
Name=Amber Pelican
Comment=Hold a key, speak, the text is pasted
Exec=\\\"\${CMAKE_INSTALL_PREFIX}/current/amber-pelican\\\"
Terminal=false
Categories=Utility;
\")
    message(STATUS \"Installed version ${PROJECT_VERSION} into \${root}\")
  ")
endif()
