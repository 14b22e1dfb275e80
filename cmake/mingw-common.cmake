# mingw-common.cmake - the part of the two MinGW-w64 toolchain files that
# does not depend on the target: compilers, search roots, static runtime.
# QX_MINGW_TRIPLET names the target (i686-w64-mingw32 or x86_64-w64-mingw32).
set(CMAKE_C_COMPILER ${QX_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QX_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${QX_MINGW_TRIPLET}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${QX_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Static libraries first (zlib for the tests comes as libz.a and libz.dll.a).
set(CMAKE_FIND_LIBRARY_SUFFIXES .a .dll.a)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# Build steps that run a program made here (the installer tests' payload
# maker) run it under wine64 when it is installed (Debian keeps it out of
# PATH); WINEPREFIX and WINEDEBUG come from the environment.
find_program(QX_WINE64 wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
find_program(QX_WINE64 wine64)
if(QX_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QX_WINE64})
endif()
