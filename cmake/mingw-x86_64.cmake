# mingw-x86_64.cmake - cross build for 64-bit Windows (runs under wine64 here) with
# Debian's MinGW-w64 toolchain (package g++-mingw-w64-x86-64). The posix thread
# model is taken for std::thread and friends; libgcc, libstdc++ and
# winpthreads are linked in statically, so the programs need no DLL beyond
# the system's. Use: cmake -S . -B build-win64 --toolchain cmake/mingw-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(QX_MINGW_TRIPLET x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
