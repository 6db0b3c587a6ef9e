# Cross build for 64-bit ARM Linux on a Debian machine of another processor, with Debian's cross
# compiler (g++-aarch64-linux-gnu) and the arm64 libraries installed beside the native ones
# (dpkg --add-architecture arm64; scripts/install-deps.sh --arm64 does both):
#   cmake -S . -B build-arm64 -G Ninja --toolchain cmake/aarch64-linux-gnu.cmake
# Headers and libraries are found in their multiarch folders (/usr/include/aarch64-linux-gnu,
# /usr/lib/aarch64-linux-gnu); Boost is header-only and comes from the native package.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

# pkg-config answers for the arm64 libraries only, so that no module points the search at the native ones.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# CTest and GoogleTest's test discovery run the arm64 programs through the user-mode emulator, so that
# they work without a binfmt_misc registration; programs those programs start need one
# (scripts/register-arm64-emulator).
find_program(KESTROW_QEMU_AARCH64 qemu-aarch64-static)
if(KESTROW_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KESTROW_QEMU_AARCH64})
endif()
