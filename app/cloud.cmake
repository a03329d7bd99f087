# The cloud recognition stream the program connects to: "wss://{host}/v1/stream".
# Only this build setting names it; the access token goes to no other host.
set(RAVLEN_CLOUD_HOST "api.amberpelican.app" CACHE STRING "Cloud recognition service host")
set_property(SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/src/recognition/cloud.cpp APPEND PROPERTY COMPILE_DEFINITIONS
  RAVLEN_CLOUD_HOST="${RAVLEN_CLOUD_HOST}")
