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
missing=()
for package in "${packages[@]}"; do
  dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
done
if ((${#missing[@]})); then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null
fi
