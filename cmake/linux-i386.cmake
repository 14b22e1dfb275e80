# linux-i386.cmake - the Linux build for 32-bit x86 (gcc -m32 from Debian's
# gcc-multilib and g++-multilib, zlib from lib32z1-dev), so that the code the
# shipping 32-bit Windows build shares runs its tests with 32-bit size_t and
# pointers. Large-file and 64-bit time support as a 32-bit program needs them
# today: without them stat() fails with EOVERFLOW on 64-bit inode numbers
# and times end in 2038. GoogleTest is built from its Debian source package
# (googletest) with the same flags. Where the kernel runs no 32-bit program,
# the build's programs and tests run under qemu-i386-static.
# Use: cmake -S . -B build-i386 --toolchain cmake/linux-i386.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(QX_I386_FLAGS "-m32 -D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64")
set(CMAKE_C_FLAGS_INIT ${QX_I386_FLAGS})
set(CMAKE_CXX_FLAGS_INIT ${QX_I386_FLAGS})
set(CMAKE_EXE_LINKER_FLAGS_INIT -m32)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -m32)
# Build steps that run a program made here (the installer tests' payload
# maker) and ctest run them through the emulator when it is installed.
find_program(QX_QEMU_I386 qemu-i386-static)
if(QX_QEMU_I386)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QX_QEMU_I386})
endif()
