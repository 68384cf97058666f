# Cross-compiles for 64-bit Windows with Debian's mingw-w64 (POSIX threads).
# Everything is linked statically, so the test programs run under wine with
# no MinGW runtime DLLs beside them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ONDRAVEL_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ONDRAVEL_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ONDRAVEL_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${ONDRAVEL_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${ONDRAVEL_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# -static also pulls in winpthread statically.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

find_program(ONDRAVEL_WINE NAMES wine64 wine)
if(ONDRAVEL_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ONDRAVEL_WINE})
endif()
