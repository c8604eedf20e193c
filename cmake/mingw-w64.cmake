# mingw-w64.cmake: cross-building the Windows console program on Debian with the mingw-w64
# compilers of the POSIX thread model (package g++-mingw-w64-x86-64-posix): the win32 thread
# model has no std::thread or std::mutex in GCC 12. Everything is linked statically (C, C++
# and winpthread runtimes), so quarn.exe needs no DLL beyond those of Windows itself.
#   cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
#         -DQUARN_SQLITE_AMALGAMATION=DIR -DQUARN_TESTS=OFF
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QUARN_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QUARN_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUARN_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${QUARN_MINGW_TRIPLE}-windres)

# Libraries and headers of the target only; programs (pkg-config, tclsh) of the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${QUARN_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# No .pc file of the build machine may describe a library of the target.
set(ENV{PKG_CONFIG_LIBDIR} /usr/${QUARN_MINGW_TRIPLE}/lib/pkgconfig)

# -static takes libwinpthread's archive as well as those of the C and C++ runtimes.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# wine runs the cross-built programs (try_run, test commands) on the build machine.
find_program(QUARN_WINE wine)
if(QUARN_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QUARN_WINE})
endif()
