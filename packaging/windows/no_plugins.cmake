# Fails, and removes the installer SETUP, if makensis's log LOG shows a plug-in call: NSIS adds
# its plug-ins' initializing function exactly when the script calls one.
file(READ ${LOG} log)
if(log MATCHES "Adding plug-ins initializing function" OR log MATCHES "Plugin command: ")
  file(REMOVE ${SETUP})
  string(REGEX MATCHALL "Plugin command: [^\n]*" calls "${log}")
  message(FATAL_ERROR "the installer calls an NSIS plug-in (${calls}): see ${LOG}")
endif()
