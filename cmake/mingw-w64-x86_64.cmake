# Cross compiling for 64-bit Windows with Debian's mingw-w64 (the -posix compilers, whose
# libstdc++ has std::thread), linked statically so that each .exe runs on its own.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QELT5_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QELT5_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QELT5_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${QELT5_MINGW_TRIPLET}-windres)

# Headers, libraries and packages come from the mingw-w64 tree only (no Linux Qt, no Linux
# GoogleTest); build tools are the machine's own.
set(CMAKE_FIND_ROOT_PATH /usr/${QELT5_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# No libstdc++, libgcc or winpthread DLL to ship beside the programs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
