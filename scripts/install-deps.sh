#!/usr/bin/env bash
# Installs what building, testing and fuzzing the agent needs on Debian 12, when it is missing.
# With --arm64 (or KESTROW_CROSS_ARM64=1) it adds what the arm64 cross build and its tests need: the
# aarch64 cross compiler, the arm64 libraries (Debian multiarch) and the user-mode emulator.
# With --windows (or KESTROW_CROSS_WINDOWS=1) it adds the Windows cross build's: MinGW-w64, Wine and
# the libraries cross-built into a prefix (scripts/install-windows-libraries).
#   install-deps.sh [--arm64] [--windows]
set -euo pipefail
cross_arm64=${KESTROW_CROSS_ARM64:-0}
cross_windows=${KESTROW_CROSS_WINDOWS:-0}
for argument in "$@"; do
  case $argument in
    --arm64) cross_arm64=1 ;;
    --windows) cross_windows=1 ;;
    *) echo "usage: install-deps.sh [--arm64] [--windows]" >&2; exit 2 ;;
  esac
done
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
packages=(build-essential cmake ninja-build pkg-config libboost1.81-dev libssl-dev libutf8proc-dev
          libgtest-dev libgmock-dev clang-16 libclang-rt-16-dev libfuzzer-16-dev
          openssl curl)
# systemd-analyze checks the login unit the agent writes.
packages+=(systemd)
# The replace tests set and read access control lists.
packages+=(acl)
# Building and checking the Debian package (cpack, dpkg-shlibdeps, lintian).
packages+=(dpkg-dev lintian file)
# Browser tests.
packages+=(chromium firefox-esr)
# The portable build: clang 16 with its own C++ library.
packages+=(libc++-16-dev libc++abi-16-dev)
# installed PACKAGE[:ARCH]: a plain name asks for this machine's own instance (or an architecture-free
# one). `dpkg -s NAME` cannot be used: once arm64 libraries sit beside the native ones it fails on
# such a name as ambiguous, and every run would go to the network for packages that are there.
native=$(dpkg --print-architecture)
installed() {
  local architecture=$native
  [[ $1 == *:* ]] && architecture=${1##*:}
  dpkg-query -W -f='${Architecture} ${db:Status-Status}\n' "$1" 2>/dev/null | grep -qE "^($architecture|all) installed$"
}
missing=()
for package in "${packages[@]}"; do
  installed "$package" || missing+=("$package")
done
# The browser tests' driver runs on node; any node 18 or newer serves, Debian's or another.
command -v node >/dev/null 2>&1 || missing+=(nodejs)
command -v npm >/dev/null 2>&1 || missing+=(npm)
if [ "$cross_arm64" = 1 ]; then
  # The arm64 build: the cross compiler, and OpenSSL, utf8proc and the C++ run-time library for arm64
  # beside the native ones (Boost and GoogleTest are built from the native packages' headers and
  # sources). The emulator runs the arm64 tests, and the agent they start, on this machine.
  for package in g++-aarch64-linux-gnu libssl-dev:arm64 libutf8proc-dev:arm64 libstdc++6:arm64 qemu-user-static; do
    installed "$package" || missing+=("$package")
  done
  if ((${#missing[@]})) && ! dpkg --print-foreign-architectures | grep -qx arm64; then
    "${sudo_cmd[@]}" dpkg --add-architecture arm64
  fi
fi
if [ "$cross_windows" = 1 ]; then
  # The Windows build: GCC 12 for MinGW-w64 with POSIX threads (std::thread needs them; the win32
  # flavour has none), Wine to run what it builds, dpkg-dev for unpacking Debian source packages,
  # and groff, which writes the manual page as the plain text the ZIP package holds.
  for package in g++-mingw-w64-x86-64-posix wine64 dpkg-dev groff-base; do
    installed "$package" || missing+=("$package")
  done
fi
if ((${#missing[@]})); then
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null
fi

if [ "$cross_windows" = 1 ]; then
  "$(dirname "$0")/install-windows-libraries"
fi

# The locked node packages: the client's own (the compiler that writes its type declarations when it
# is packed), the browser and client tests' (they download no browser of their own), and those of the
# API description's tests.
root="$(dirname "$0")/.."
for folder in client client/tests api/tests; do
  if [ ! "$root/$folder/node_modules/.package-lock.json" -nt "$root/$folder/package-lock.json" ]; then
    (cd "$root/$folder" && npm ci --no-audit --no-fund --loglevel=error)
  fi
done
