# Cross-compiles for 64-bit Windows with Debian's mingw-w64 (POSIX threads).
# Used both to build Qt and pixman for Windows (scripts/build-windows-qt.sh)
# and to build the program against them. Everything links the shared C++
# runtime (libstdc++-6.dll and friends), the one the Qt DLLs use, so
# exceptions and allocations never cross two runtimes.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ONDRAVEL_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ONDRAVEL_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ONDRAVEL_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${ONDRAVEL_MINGW_PREFIX}-windres)

# The cross-built prefixes given in CMAKE_PREFIX_PATH (Qt, pixman) are roots
# too; nothing is ever taken from the host's /usr.
set(CMAKE_FIND_ROOT_PATH /usr/${ONDRAVEL_MINGW_PREFIX} ${CMAKE_PREFIX_PATH})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads only the cross prefixes' .pc files.
set(ONDRAVEL_PKG_CONFIG_LIBDIR "")
foreach(prefix IN LISTS CMAKE_PREFIX_PATH)
  list(APPEND ONDRAVEL_PKG_CONFIG_LIBDIR ${prefix}/lib/pkgconfig)
endforeach()
string(REPLACE ";" ":" ONDRAVEL_PKG_CONFIG_LIBDIR "${ONDRAVEL_PKG_CONFIG_LIBDIR}")
set(ENV{PKG_CONFIG_LIBDIR} "${ONDRAVEL_PKG_CONFIG_LIBDIR}")
set(ENV{PKG_CONFIG_PATH} "")
unset(ENV{PKG_CONFIG_SYSROOT_DIR})

find_program(ONDRAVEL_WINE NAMES wine64 wine)
if(ONDRAVEL_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ONDRAVEL_WINE})
endif()
