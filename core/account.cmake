# The account service the program talks to: the https origins of its API host
# and of the regional mirror that is tried once when the API host gives no answer.
set(RAVLEN_ACCOUNT_BASE "https://api.amberpelican.app" CACHE STRING "Account service API origin")
set(RAVLEN_ACCOUNT_MIRROR "https://api-eu.amberpelican.app" CACHE STRING "Account service regional mirror origin")
set_property(SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/src/account.cpp APPEND PROPERTY COMPILE_DEFINITIONS
  RAVLEN_ACCOUNT_BASE="${RAVLEN_ACCOUNT_BASE}" RAVLEN_ACCOUNT_MIRROR="${RAVLEN_ACCOUNT_MIRROR}")
set_property(SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/src/account_https.cpp APPEND PROPERTY COMPILE_DEFINITIONS
  RAVLEN_ACCOUNT_USER_AGENT="amber-pelican/${PROJECT_VERSION}")
