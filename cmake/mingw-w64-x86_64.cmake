# A CMake toolchain file for building tavix for 64-bit Windows with
# MinGW-w64 on Linux (Debian: g++-mingw-w64-x86-64-posix):
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#     -DCMAKE_PREFIX_PATH=/where/zlib/and/libpng/for/windows/are
# The POSIX-thread compilers: the win32 thread model's have no std::mutex
# or std::thread. scripts/windows.sh builds zlib, libpng and GoogleTest
# for Windows with it and runs the tests under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TAVIX_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TAVIX_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TAVIX_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${TAVIX_MINGW_TRIPLET}-windres)
# Libraries and headers from the MinGW tree and the prefixes given in
# CMAKE_PREFIX_PATH, never the build machine's; programs from the machine.
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${TAVIX_MINGW_TRIPLET} ${CMAKE_PREFIX_PATH})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
