# Cross build for 64-bit Windows on a Debian machine, with Debian's MinGW-w64 GCC in its POSIX-threads
# flavour (g++-mingw-w64-x86-64-posix: the win32 flavour has no std::thread) and the libraries that
# scripts/install-deps.sh --windows cross-builds into a prefix of its own:
#   cmake -S . -B build-windows -G Ninja --toolchain cmake/mingw-w64-x86_64.cmake
# Everything is linked statically (the C++ and GCC run-time libraries, winpthreads and the prefix's
# libraries), so the .exe needs nothing installed on the Windows that runs it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

# Where install-deps.sh put the cross-built libraries (the same variable names it there).
if(DEFINED ENV{KESTROW_WINDOWS_PREFIX})
  set(KESTROW_WINDOWS_PREFIX "$ENV{KESTROW_WINDOWS_PREFIX}")
else()
  set(KESTROW_WINDOWS_PREFIX /opt/kestrow-mingw-w64)
endif()

# Headers and libraries come from MinGW-w64's own tree and the prefix only, never from the Linux
# folders (/usr/include, /usr/lib); programs (the build tools) from this machine.
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${KESTROW_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# The prefix holds utf8proc as a static library, whose header otherwise declares its functions as
# imported from a DLL.
set(CMAKE_C_FLAGS_INIT "-DUTF8PROC_STATIC")
set(CMAKE_CXX_FLAGS_INIT "-DUTF8PROC_STATIC")

# CTest and GoogleTest's test discovery run the .exe files through Wine, quietly; the Wine prefix is
# the environment's (WINEPREFIX), which a test run points at a folder of its own.
find_program(KESTROW_WINE64 wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(NOT KESTROW_WINE64)
  find_program(KESTROW_WINE64 wine64)
endif()
if(KESTROW_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR env WINEDEBUG=-all ${KESTROW_WINE64})
endif()
