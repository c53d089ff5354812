# Fails, and removes the installer SETUP, if makensis's log LOG (makensis -V4, MUI_VERBOSE=4) shows
# a plug-in that is not in ALLOWED (plug-in names separated by commas, each with its reason in the
# .nsi). The log names a plug-in where its DLL is first packed ("File: "NAME.dll"->"$PLUGINSDIR\..."),
# and each call only by its function ("Plugin command: FUNCTION ..."), which is matched against the
# functions every plug-in exports (" + NAME::FUNCTION", listed at the top): a call passes when an
# allowed plug-in has that function. MultiUser.nsh logs nothing of its own (it sets !verbose 3):
# its calls are the UserInfo, nsDialogs and System ones the .nsi names.
file(READ ${LOG} log)
string(REPLACE "," ";" allowed "${ALLOWED}")
string(TOLOWER "${allowed}" allowed)

string(REGEX MATCHALL "\n \\+ [^:\n]+::[^\n\r]+" exports "${log}")
set(refused "")
string(REGEX MATCHALL "File: \"[^\"]+\\.dll\"->\"\\$PLUGINSDIR[^\n]*" packed "${log}")
foreach(line IN LISTS packed)
  string(REGEX REPLACE "^File: \"([^\"]+)\\.dll\".*" "\\1" plugin "${line}")
  string(TOLOWER "${plugin}" plugin)
  list(FIND allowed "${plugin}" index)
  if(index EQUAL -1)
    list(APPEND refused "${line}")
  endif()
endforeach()

string(REGEX MATCHALL "Plugin command: [^\n]*" calls "${log}")
foreach(call IN LISTS calls)
  string(REGEX REPLACE "^Plugin command: ([^ \r]+).*" "\\1" function "${call}")
  string(TOLOWER "${function}" function)
  set(known FALSE)
  foreach(export IN LISTS exports)
    string(REGEX REPLACE "^\n \\+ ([^:]+)::(.*)$" "\\1;\\2" pair "${export}")
    list(GET pair 0 plugin)
    list(GET pair 1 name)
    string(TOLOWER "${plugin}" plugin)
    string(TOLOWER "${name}" name)
    list(FIND allowed "${plugin}" index)
    if(name STREQUAL function AND NOT index EQUAL -1)
      set(known TRUE)
      break()
    endif()
  endforeach()
  if(NOT known)
    list(APPEND refused "${call}")
  endif()
endforeach()

if(refused)
  file(REMOVE ${SETUP})
  list(JOIN refused "; " refused)
  message(FATAL_ERROR "the installer calls an NSIS plug-in that is not allowed (${refused}): "
                      "allowed are ${ALLOWED}, see ${LOG}")
endif()
