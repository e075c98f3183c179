#!/usr/bin/env bash
# scripts/fresh-root CHECKOUT: whether the command it runs in its root passes, fails or is stopped
# midway, the run leaves this machine's /dev, its mounts and its folders as they were, and no
# process of the root behind. It runs on a small root of bash and a few programs, copied with
# --base, in place of one made by debootstrap. Needs root: skipped (77) otherwise.
set -euo pipefail
checkout=$1
if [ "$(id -u)" -ne 0 ] || ! unshare --mount --pid --fork true 2>/dev/null; then
  echo "skipped: making a root needs root and mount namespaces"
  exit 77
fi

work=$(mktemp -d)
trap 'rm -rf --one-file-system "$work"' EXIT
base=$work/base
mkdir -p "$base"/{proc,sys,dev,etc/apt/apt.conf.d,tmp}
for program in bash env ls sleep touch test cat; do
  path=$(command -v "$program")
  [ "$program" = test ] && path=/usr/bin/test
  cp --parents -L "$path" "$base/"
  ldd "$path" | grep -o '/[^ ]*' | while read -r library; do cp --parents -L "$library" "$base/"; done
done
[ -e "$base/bin" ] || ln -s usr/bin "$base/bin"
[ -e "$base/usr/bin/bash" ] || ln -s /bin/bash "$base/usr/bin/bash"
[ -e "$base/usr/bin/env" ] || ln -s /bin/env "$base/usr/bin/env"
export TMPDIR=$work/runs
mkdir -p "$TMPDIR"

fail() {
  echo "FAILED: $*"
  exit 1
}

machine() {
  stat -c '%n %F %t:%T %i' /dev/null /dev/zero /dev/full /dev/random /dev/urandom /dev/tty
  ls -A /dev | grep -v '^pts$' | sort
}
before=$(machine)

# expect_clean WHAT: the machine as it was, nothing of the run left.
expect_clean() {
  [ "$(machine)" = "$before" ] || fail "$1: /dev changed: $(diff <(echo "$before") <(machine))"
  ! grep -q "$work" /proc/mounts || fail "$1: mounts left: $(grep "$work" /proc/mounts)"
  [ -z "$(ls -A "$TMPDIR")" ] || fail "$1: left in place: $(ls -A "$TMPDIR")"
  ! grep -qs 'sleep.6017' /proc/[0-9]*/cmdline || fail "$1: a process of the root still runs"
}

# run EXPECTED_STATUS WHAT COMMAND...
run() {
  local expected=$1 what=$2 status=0
  shift 2
  "$checkout/scripts/fresh-root" --base "$base" "$@" >"$work/out" 2>&1 || status=$?
  [ "$status" -eq "$expected" ] || fail "$what: exit status $status, not $expected: $(cat "$work/out")"
  expect_clean "$what"
  echo "passed: $what"
}

run 0 "a command that passes, the root's devices and /proc in place" \
  bash -c 'test -c /dev/null && test -c /dev/urandom && test -d /proc/self && test -f README.md'
run 3 "a command that fails" bash -c 'exit 3'
run 5 "a command that fails with a process of its own left running" \
  bash -c 'sleep 6017 </dev/null >/dev/null 2>&1 & exit 5'

# Stopped midway: the command tells that it runs by a file in the root, then waits.
"$checkout/scripts/fresh-root" --base "$base" bash -c 'touch /started; sleep 6017' \
  >"$work/out" 2>&1 &
run_pid=$!
for _ in $(seq 600); do
  compgen -G "$TMPDIR/logsifter-root.*/root/started" >/dev/null && break
  kill -0 "$run_pid" 2>/dev/null || break
  sleep 0.1
done
compgen -G "$TMPDIR/logsifter-root.*/root/started" >/dev/null || fail "the stopped run never started"
kill -TERM "$run_pid"
status=0
wait "$run_pid" || status=$?
[ "$status" -eq 143 ] || fail "a stopped run: exit status $status, not 143: $(cat "$work/out")"
expect_clean "a run stopped midway"
echo "passed: a run stopped midway"
