#!/usr/bin/env bash
# Installs what building, testing and fuzzing the agent needs on Debian 12, when it is missing.
set -euo pipefail
packages=(build-essential cmake ninja-build pkg-config libboost1.81-dev libssl-dev libutf8proc-dev
          libgtest-dev libgmock-dev libbenchmark-dev clang-16 libclang-rt-16-dev libfuzzer-16-dev
          openssl curl)
# systemd-analyze checks the login unit the agent writes.
packages+=(systemd)
# Building and checking the Debian package (cpack, dpkg-shlibdeps, lintian).
packages+=(dpkg-dev lintian file)
# Browser tests.
packages+=(chromium firefox-esr)
# The portable build: clang 16 with its own C++ library.
packages+=(libc++-16-dev libc++abi-16-dev)
missing=()
for package in "${packages[@]}"; do
  dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
done
# The browser tests' driver runs on node; any node 18 or newer serves, Debian's or another.
command -v node >/dev/null 2>&1 || missing+=(nodejs)
command -v npm >/dev/null 2>&1 || missing+=(npm)
if ((${#missing[@]})); then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null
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
