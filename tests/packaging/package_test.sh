#!/usr/bin/env bash
# Checks the Debian package from outside, one step per CTest test: build it with cpack into a scratch
# folder, check its file list and control fields, run lintian, then unpack it into a scratch root and
# run the unpacked agent and uninstall script with a temporary HOME and recording stand-ins for the
# service managers and the browser opener. Nothing outside the scratch folder is touched.
#   package_test.sh build|contents|lintian|uninstall BUILD_FOLDER SCRATCH VERSION ARCH
set -euo pipefail

step=$1 build=$2 scratch=$3 version=$4 arch=$5
name=qtb-kestrow-agent
deb="$scratch/cpack/${name}_${version}_${arch}.deb"
unit=com.dravemont.qtbkestrowagent.service
plist=com.dravemont.qtbkestrowagent.plist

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
  "${CPACK_COMMAND:-cpack}" -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/cpack" >"$scratch/cpack.log" 2>&1 ||
    { cat "$scratch/cpack.log"; fail "cpack failed"; }
  [ -f "$deb" ] || { ls "$scratch/cpack"; fail "no $deb"; }
}

check_contents() {
  [ -f "$deb" ] || fail "no package; the build step did not run"
  # Mode, owner and path (with a link's target): sizes and times change from build to build.
  local listing
  listing=$(dpkg-deb -c "$deb" | awk '{ line = $1 " " $2; for (i = 6; i <= NF; ++i) line = line " " $i; print line }')
  expect_equal "file list" "drwxr-xr-x root/root ./usr/
drwxr-xr-x root/root ./usr/bin/
-rwxr-xr-x root/root ./usr/bin/qtb-kestrow-agent
-rwxr-xr-x root/root ./usr/bin/qtb-kestrow-agent-uninstall
drwxr-xr-x root/root ./usr/share/
drwxr-xr-x root/root ./usr/share/doc/
drwxr-xr-x root/root ./usr/share/doc/qtb-kestrow-agent/
-rw-r--r-- root/root ./usr/share/doc/qtb-kestrow-agent/README.md
-rw-r--r-- root/root ./usr/share/doc/qtb-kestrow-agent/changelog.gz
-rw-r--r-- root/root ./usr/share/doc/qtb-kestrow-agent/copyright
-rw-r--r-- root/root ./usr/share/doc/qtb-kestrow-agent/openapi.yaml
drwxr-xr-x root/root ./usr/share/man/
drwxr-xr-x root/root ./usr/share/man/man1/
lrwxrwxrwx root/root ./usr/share/man/man1/qtb-kestrow-agent-uninstall.1.gz -> qtb-kestrow-agent.1.gz
-rw-r--r-- root/root ./usr/share/man/man1/qtb-kestrow-agent.1.gz" "$listing"

  # The API description ships with the agent it describes, and carries its version.
  local description
  description=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO "./usr/share/doc/$name/openapi.yaml")
  grep -q "^  version: $version\$" <<<"$description" || fail "the packaged openapi.yaml does not carry the version $version"
  expect_equal "package name" "$name" "$(dpkg-deb -f "$deb" Package)"
  expect_equal "version" "$version" "$(dpkg-deb -f "$deb" Version)"
  expect_equal "architecture" "$arch" "$(dpkg-deb -f "$deb" Architecture)"
  # The C library comes from dpkg-shlibdeps, with the version the binary needs.
  local depends
  depends=$(dpkg-deb -f "$deb" Depends)
  [[ $depends =~ (^|, )libc6\ \(\>=\ [0-9.]+\) && $depends =~ (^|, )curl(,|$) ]] ||
    fail "Depends lacks libc6 (>= ...) or curl: $depends"
  dpkg-deb -f "$deb" Description | grep -q "$name-uninstall" || fail "the description does not name the uninstall script"
  dpkg-deb -I "$deb" prerm | grep -q "^    $name-uninstall$" || fail "prerm does not print the uninstall hint"
}

run_lintian() {
  [ -f "$deb" ] || fail "no package; the build step did not run"
  command -v lintian >/dev/null || fail "lintian is not installed (scripts/install-deps.sh installs it)"
  mkdir -p "$scratch/lintian-home"
  local report
  report=$(HOME="$scratch/lintian-home" lintian --no-cfg --tag-display-limit 0 "$deb" 2>&1) || true
  printf '%s\n' "$report" >"$scratch/lintian.txt"
  # Errors fail; so does any warning not listed here with the reason it stays.
  #   maintainer-script-calls-systemctl: prerm calls nothing; its hint prints the systemctl
  #     command that users run by hand once the package is gone.
  local accepted='^W: qtb-kestrow-agent: (maintainer-script-calls-systemctl)( |$)'
  local unexpected
  unexpected=$(printf '%s\n' "$report" | grep -E '^[EW]: ' | grep -Ev "$accepted" || true)
  [ -z "$unexpected" ] || fail "lintian:
$report"
  printf '%s\n' "$report"
}

# Recording stand-in: appends each argument on a line, then "---", to NAME.calls beside it.
write_recorder() {
  cat >"$1" <<'RECORDER'
#!/bin/sh
for a in "$@"; do printf '%s\n' "$a"; done >>"$0.calls"
echo --- >>"$0.calls"
RECORDER
  chmod 755 "$1"
}

agent_pid=
stop_agent() {
  if [ -n "$agent_pid" ]; then kill -9 "$agent_pid" 2>/dev/null || true; fi
}

ping_agent() {
  curl --silent --noproxy '*' --max-time 2 "http://127.0.0.1:47600/ping"
}

# start_agent HOME [VARIABLE=VALUE...]: the unpacked agent with a clean environment.
start_agent() {
  local home=$1
  shift
  env -i HOME="$home" PATH="$stand_ins:/usr/bin:/bin" "$@" "$root/usr/bin/$name" \
    >"$home.stdout" 2>"$home.stderr" &
  agent_pid=$!
  for _ in $(seq 300); do
    ping_agent >/dev/null && return 0
    kill -0 "$agent_pid" 2>/dev/null || break
    sleep 0.1
  done
  cat "$home.stderr" >&2
  fail "the unpacked agent does not answer /ping"
}

# uninstall HOME [ARGUMENT...]: the unpacked script with a clean environment; sets `output` and `status`.
uninstall() {
  local home=$1
  shift
  status=0
  output=$(env -i HOME="$home" PATH="$stand_ins:/usr/bin:/bin" "$root/usr/bin/$name-uninstall" "$@" 2>&1) || status=$?
}

expect_agent_ended() {
  local code=0
  wait "$agent_pid" || code=$?
  agent_pid=
  expect_equal "agent exit status after the uninstall" 0 "$code"
  ! ping_agent >/dev/null || fail "something still answers /ping"
}

check_install_and_uninstall() {
  [ -f "$deb" ] || fail "no package; the build step did not run"
  root="$scratch/root"
  stand_ins="$scratch/stand-ins"
  rm -rf "$root" "$stand_ins" "$scratch/homes"
  mkdir -p "$root" "$stand_ins" "$scratch/homes"
  dpkg-deb -x "$deb" "$root"
  for tool in systemctl xdg-open launchctl open; do write_recorder "$stand_ins/$tool"; done
  trap stop_agent EXIT

  # Linux: the agent writes and enables its unit; the script stops it through systemd and /quit.
  local home="$scratch/homes/linux"
  mkdir -p "$home"
  start_agent "$home"
  expect_equal "/ping" '{"app":"qtb-kestrow-agent","arch":"'"$arch"'","os":"linux","paired":true,"version":"'"$version"'"}' \
    "$(ping_agent)"
  local config="$home/.config"
  grep -qxF "ExecStart=\"$root/usr/bin/$name\"" "$config/systemd/user/$unit" || fail "unit does not start the unpacked agent"
  [ -s "$config/$name/token" ] || fail "no token file"
  # The link "systemctl --user enable" makes: the stand-in makes none, and a session whose
  # service manager cannot be reached leaves it behind, so the script removes it itself.
  mkdir -p "$config/systemd/user/default.target.wants"
  ln -s "../$unit" "$config/systemd/user/default.target.wants/$unit"

  uninstall "$home"
  expect_equal "first uninstall status" 0 "$status"
  expect_equal "first uninstall output" "stopped and disabled the login item $unit
stopped the running agent
removed $config/systemd/user/$unit
removed $config/systemd/user/default.target.wants/$unit
removed $config/$name" "$output"
  expect_agent_ended
  if [ -e "$config/systemd/user/$unit" ] || [ -e "$config/$name" ]; then fail "unit or token folder left behind"; fi
  expect_equal "systemctl calls" "--user
enable
$unit
---
--user
stop
$unit
---
--user
disable
$unit
---
--user
daemon-reload
---" "$(cat "$stand_ins/systemctl.calls")"
  grep -q "^file:///.*/qtb-kestrow-agent/pair.html$" "$stand_ins/xdg-open.calls" || fail "the first start did not open the pairing page"

  local calls_before
  calls_before=$(cat "$stand_ins/systemctl.calls")
  uninstall "$home"
  expect_equal "second uninstall" "0 nothing to remove" "$status $output"
  expect_equal "systemctl calls after the second uninstall" "$calls_before" "$(cat "$stand_ins/systemctl.calls")"

  # macOS (a stand-in uname says Darwin): the launchd job is unloaded and removed; the agent keeps
  # its token under Library/Application Support; --keep-token leaves it for a later run.
  home="$scratch/homes/darwin"
  config="$home/Library/Application Support"
  mkdir -p "$home/Library/LaunchAgents"
  echo "a job" >"$home/Library/LaunchAgents/$plist"
  printf '#!/bin/sh\necho Darwin\n' >"$stand_ins/uname"
  chmod 755 "$stand_ins/uname"
  start_agent "$home" XDG_CONFIG_HOME="$config"
  uninstall "$home" --keep-token
  expect_equal "uninstall --keep-token" "0 unloaded the login item com.dravemont.qtbkestrowagent
stopped the running agent
removed $home/Library/LaunchAgents/$plist
kept $config/$name (the pairing token), as asked" "$status $output"
  expect_agent_ended
  expect_equal "launchctl calls" "unload
$home/Library/LaunchAgents/$plist
---" "$(cat "$stand_ins/launchctl.calls")"
  uninstall "$home"
  expect_equal "uninstall after --keep-token" "0 removed $config/$name" "$status $output"
  uninstall "$home"
  expect_equal "third uninstall" "0 nothing to remove" "$status $output"

  # Refusals: an unknown option, and no home folder to look in.
  uninstall "$home" --force
  expect_equal "unknown option" "2 usage: $name-uninstall [--keep-token]" "$status $output"
  uninstall ""
  expect_equal "empty HOME" "1 $name-uninstall: \$HOME is not defined" "$status $output"
  rm "$stand_ins/uname"
}

case $step in
  build) build_package ;;
  contents) check_contents ;;
  lintian) run_lintian ;;
  uninstall) check_install_and_uninstall ;;
  *) fail "unknown step $step" ;;
esac
