# mingw-i686.cmake - cross build for 32-bit Windows (the shipping target) with
# Debian's MinGW-w64 toolchain (package g++-mingw-w64-i686). The posix thread
# model is taken for std::thread and friends; libgcc, libstdc++ and
# winpthreads are linked in statically, so the programs need no DLL beyond
# the system's. Use: cmake -S . -B build-win32 --toolchain cmake/mingw-i686.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)
set(QX_MINGW_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
