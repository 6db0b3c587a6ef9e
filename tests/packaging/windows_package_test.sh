#!/usr/bin/env bash
# Checks the Windows package from outside, one step per CTest test: build it with cpack into a
# scratch folder, check its file list and what each file is, then unpack it and, under Wine in a
# prefix of the test's own, run the unpacked agent and the uninstall script: the script must remove
# the Task Scheduler task the agent registered, stop the agent and remove its folder (the token and
# the pairing page), and say so. Nothing outside the scratch folder is touched.
#   windows_package_test.sh build|contents|uninstall BUILD_FOLDER SCRATCH PACKAGE_NAME WINE64
set -euo pipefail

step=$1 build=$2 scratch=$3 package=$4 wine=$5
name=qtb-kestrow-agent
task=com.dravemont.qtbkestrowagent
zip="$scratch/cpack/$package.zip"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# expect_equal WHAT EXPECTED ACTUAL
expect_equal() {
  [ "$2" = "$3" ] || fail "$1: expected
$2
--- but got
$3"
}

build_package() {
  rm -rf "$scratch"
  mkdir -p "$scratch"
  "${CPACK_COMMAND:-cpack}" -G ZIP --config "$build/CPackConfig.cmake" -B "$scratch/cpack" >"$scratch/cpack.log" 2>&1 ||
    { cat "$scratch/cpack.log"; fail "cpack failed"; }
  [ -f "$zip" ] || { ls "$scratch/cpack"; fail "no $zip"; }
}

unpack() {
  rm -rf "$scratch/root"
  mkdir -p "$scratch/root"
  (cd "$scratch/root" && cmake -E tar xf "$zip")
  root="$scratch/root/$package"
}

check_contents() {
  [ -f "$zip" ] || fail "no package; the build step did not run"
  # The archive's own listing: one folder, three files (folder entries aside, which not every
  # archiver writes).
  local listing
  listing=$(cmake -E tar tf "$zip" | grep -v '/$' | sort)
  expect_equal "file list" "$package/$name-uninstall.cmd
$package/$name.exe
$package/$name.txt" "$listing"
  unpack
  # A 64-bit Windows console program, importing no DLL that a bare Windows lacks.
  local header
  header=$(x86_64-w64-mingw32-objdump -p "$root/$name.exe")
  grep -q 'file format pei-x86-64' <<<"$header" || fail "$name.exe is not a 64-bit Windows program"
  grep -qE '^Subsystem[[:space:]]+00000003' <<<"$header" || fail "$name.exe is not a console program"
  local dll
  for dll in $(sed -n 's/^\tDLL Name: //p' <<<"$header" | tr 'A-Z' 'a-z'); do
    case $dll in
      kernel32.dll|msvcrt.dll|api-ms-win-*|ucrtbase.dll|advapi32.dll|ws2_32.dll|user32.dll|iphlpapi.dll|bcrypt.dll|ntdll.dll|shell32.dll|ole32.dll) ;;
      *) fail "$name.exe imports $dll, which a bare Windows lacks" ;;
    esac
  done
  # The manual page as plain text: its title line, the version, the uninstall script, and none of
  # the formatter's overstrikes, escape sequences or requests.
  local manual="$root/$name.txt"
  head -n 1 "$manual" | grep -q '^QTB-KESTROW-AGENT(1) ' || fail "the manual does not start with its title line"
  grep -q "$name-uninstall" "$manual" || fail "the manual does not name the uninstall script"
  local version
  version=$(sed -E "s/^$name-([0-9.]+)-windows-.*/\1/" <<<"$package")
  tail -n 1 "$manual" | grep -qF "$name $version" || fail "the manual's last line does not carry the version $version"
  if LC_ALL=C grep -q $'[\b\033]' "$manual"; then fail "the manual holds overstrikes or escape sequences"; fi
  if grep -qE '^\.[A-Za-z]{1,2}( |$)|\\f[BIRP]' "$manual"; then fail "the manual holds unformatted requests"; fi
  # The batch file ends every line with CR LF: cmd misreads labels in a file of bare line feeds.
  local bare
  bare=$(LC_ALL=C grep -c $'[^\r]$' "$root/$name-uninstall.cmd" || true)
  expect_equal "lines of the uninstall script without CR LF" 0 "$bare"
}

# Wine runs the agent and the script in a prefix made for this test.
wine_env() {
  env -i HOME="$scratch/home" PATH="$stand_ins:/usr/bin:/bin" WINEPREFIX="$prefix" WINEDEBUG=-all \
    WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d" WINEPATH="$curl_folder_windows" "$@"
}

agent_pid=
stop_agent() {
  if [ -n "$agent_pid" ]; then { kill -9 "$agent_pid"; wait "$agent_pid"; } 2>/dev/null || true; fi
  WINEPREFIX="$prefix" "$(dirname "$wine")/wineserver" -k 2>/dev/null || true
}

ping_agent() {
  curl --silent --noproxy '*' --max-time 2 "http://127.0.0.1:47600/ping"
}

start_agent() {
  wine_env timeout 300 "$wine" "$root/$name.exe" >"$scratch/agent.stdout" 2>"$scratch/agent.stderr" &
  agent_pid=$!
  for _ in $(seq 600); do
    ping_agent >/dev/null && return 0
    kill -0 "$agent_pid" 2>/dev/null || break
    sleep 0.1
  done
  cat "$scratch/agent.stderr" >&2
  fail "the unpacked agent does not answer /ping under Wine"
}

expect_agent_ended() {
  local code=0
  wait "$agent_pid" || code=$?
  agent_pid=
  expect_equal "agent exit status after the uninstall" 0 "$code"
  ! ping_agent >/dev/null || fail "something still answers /ping"
}

# uninstall [ARGUMENT...]: the unpacked script under Wine's cmd; sets `output`, `errors` and `status`.
uninstall() {
  status=0
  local script
  script="Z:$(tr / '\\' <<<"$root/$name-uninstall.cmd")"
  wine_env timeout 120 "$wine" cmd /c "$script" "$@" >"$scratch/uninstall.stdout" 2>"$scratch/uninstall.stderr" || status=$?
  output=$(tr -d '\r' <"$scratch/uninstall.stdout")
  errors=$(tr -d '\r' <"$scratch/uninstall.stderr")
}

check_install_and_uninstall() {
  [ -f "$zip" ] || fail "no package; the build step did not run"
  unpack
  prefix="$scratch/wine"
  stand_ins="$scratch/stand-ins"
  rm -rf "$prefix" "$stand_ins" "$scratch/home"
  mkdir -p "$stand_ins" "$scratch/home"
  trap stop_agent EXIT
  # The first start hands the pairing page to the desktop's opener through Wine: a recorder.
  printf '#!/bin/sh\nfor a in "$@"; do printf "%%s\\n" "$a"; done >>"$0.calls"\necho --- >>"$0.calls"\n' >"$stand_ins/xdg-open"
  chmod 755 "$stand_ins/xdg-open"
  # Windows 10 and later have curl.exe in System32; Wine has none, and gives a batch script no
  # exit status of a Linux program: a stand-in built here answers as curl does.
  mkdir -p "$scratch/curl"
  x86_64-w64-mingw32-gcc -O2 -static -o "$scratch/curl/curl.exe" "$(dirname "$0")/curl_stand_in.c" -lws2_32 ||
    fail "cannot build the curl stand-in"
  curl_folder_windows="Z:$(tr / '\\' <<<"$scratch/curl")"
  wine_env timeout 300 "$wine" wineboot --init >/dev/null 2>&1 || fail "wineboot could not make the test's prefix"
  # The new prefix settles (its server and services end) before the agent's first start.
  WINEPREFIX="$prefix" timeout 60 "$(dirname "$wine")/wineserver" -w
  local user
  user=$(ls "$prefix/drive_c/users" | grep -vx Public | head -n 1)
  local config="C:\\users\\$user\\AppData\\Roaming\\$name"
  local config_unix="$prefix/drive_c/users/$user/AppData/Roaming/$name"
  local task_file="$prefix/drive_c/windows/system32/tasks/$task"

  start_agent
  ping_agent | grep -q '"os":"windows"' || fail "/ping does not say windows: $(ping_agent)"
  [ -s "$config_unix/token" ] || fail "no token file in $config_unix"
  # The agent registers its task once it listens.
  for _ in $(seq 200); do [ -f "$task_file" ] && break; sleep 0.1; done
  [ -f "$task_file" ] || fail "the agent registered no Task Scheduler task within 20 s ($task_file)"

  uninstall
  expect_equal "first uninstall" "0 removed the login item $task (Task Scheduler)
stopped the running agent
removed $config" "$status $output"
  expect_equal "first uninstall's errors" "" "$errors"
  expect_agent_ended
  [ ! -e "$task_file" ] || fail "the task is still registered"
  [ ! -e "$config_unix" ] || fail "the agent's folder is still there"

  uninstall
  expect_equal "second uninstall" "0 nothing to remove" "$status $output"

  # --keep-token leaves the folder, and a later run removes it.
  start_agent
  uninstall --keep-token
  expect_equal "uninstall --keep-token" "0 removed the login item $task (Task Scheduler)
stopped the running agent
kept $config (the pairing token), as asked" "$status $output"
  expect_agent_ended
  [ -s "$config_unix/token" ] || fail "--keep-token did not keep the token"
  uninstall
  expect_equal "uninstall after --keep-token" "0 removed $config" "$status $output"

  # A program on the port that refuses the stored token keeps running, and the script says so.
  start_agent
  echo "0123456789abcdef0123456789abcdef" >"$config_unix/token"
  uninstall
  expect_equal "uninstall with a token the agent refuses" "0 removed the login item $task (Task Scheduler)
removed $config" "$status $output"
  expect_equal "its errors" "the program on 127.0.0.1:47600 refused the stored token; it keeps running" "$errors"
  ping_agent >/dev/null || fail "the agent that refused the token no longer answers"
  stop_agent
  agent_pid=

  # An unknown option is refused, and touches nothing.
  uninstall --force
  expect_equal "unknown option" "2  usage: $name-uninstall [--keep-token]" "$status $output $errors"
}

case $step in
  build) build_package ;;
  contents) check_contents ;;
  uninstall) check_install_and_uninstall ;;
  *) fail "unknown step $step" ;;
esac
