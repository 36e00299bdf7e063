# Cross-compiling for 32-bit Windows with Debian's mingw-w64 (the
# posix-threads variant, so that std::thread works):
#
#   cmake -S . -B build-win32 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake
#
# Everything is linked statically (libstdc++, libgcc, winpthread), so the
# .exe files need no DLL beside them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(VELM_MINGW_PREFIX i686-w64-mingw32)
set(CMAKE_C_COMPILER ${VELM_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VELM_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${VELM_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${VELM_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
