# Third-party libraries: Debian's packages, plus sherpa-onnx's shared
# libraries unpacked by scripts/setup into third_party/npm/sherpa-onnx.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(fmt REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(CURL REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n)
find_package(Boost 1.81 REQUIRED)

pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)
pkg_check_modules(PULSE REQUIRED IMPORTED_TARGET libpulse)
pkg_check_modules(X11LIBS REQUIRED IMPORTED_TARGET x11 xi xtst)
pkg_check_modules(ATSPI REQUIRED IMPORTED_TARGET atspi-2 gobject-2.0)
pkg_check_modules(GTK REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
pkg_check_modules(APPINDICATOR REQUIRED IMPORTED_TARGET ayatana-appindicator3-0.1)
pkg_check_modules(SECRET REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(LIBARCHIVE REQUIRED IMPORTED_TARGET libarchive)

set(RAVLEN_THIRD_PARTY ${CMAKE_SOURCE_DIR}/third_party/npm)
set(RAVLEN_SHERPA_DIR ${RAVLEN_THIRD_PARTY}/sherpa-onnx)
if(NOT EXISTS ${RAVLEN_SHERPA_DIR}/libsherpa-onnx-c-api.so)
  message(FATAL_ERROR "sherpa-onnx libraries missing: run scripts/setup first")
endif()
add_library(sherpa_onnx_c SHARED IMPORTED GLOBAL)
set_target_properties(sherpa_onnx_c PROPERTIES
  IMPORTED_LOCATION ${RAVLEN_SHERPA_DIR}/libsherpa-onnx-c-api.so
  IMPORTED_NO_SONAME FALSE)
# Modules the programs load at run time (the web view) are built here.
set(RAVLEN_MODULE_DIR ${CMAKE_BINARY_DIR}/lib)
# Programs and tests find the libraries through their rpath, never LD_LIBRARY_PATH.
set(CMAKE_BUILD_RPATH ${RAVLEN_SHERPA_DIR} ${RAVLEN_MODULE_DIR})
