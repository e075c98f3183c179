#!/usr/bin/env bash
# logsifter-batch (BATCH) follows a log through the real logrotate, in its create, copytruncate,
# dateext and compress+delaycompress modes: a writer appends the whole time, each line in two
# pieces, a split runs every few hundred milliseconds, and the log is rotated several times. At the
# end every line written is in the date files or the Null file exactly once, byte for byte, the date
# list names every date file of the name with the lines in it, and every split either said done or
# that there was nothing new.
#
# The writer pauses at a line's end while logrotate moves or copies the log, and opens the log's
# name again after it, as a writer told by a postrotate script does; logrotate's own warning that
# copytruncate may lose what is written between the copy and the truncation holds for any reader.
set -euo pipefail
batch=$1
rotations=${ROTATIONS:-5}

fail() {
  echo "FAILED ($mode): $*"
  exit 1
}

# Writes lines to app.csv until told to stop, each in two pieces, and each whole line to written.txt.
writer() {
  local i=0
  exec 3>>app.csv
  while [ ! -e stop ]; do
    if [ -e pause ]; then
      touch paused
      while [ -e pause ]; do sleep 0.01; done
      exec 3>>app.csv
      rm -f paused
    fi
    i=$((i + 1))
    local date="2020-08-0$((i % 3 + 1))"
    local line
    line=$(printf 'K%012d,%s,line %d of the writer' $((i % 40)) "$date" "$i")
    # Now and then a line too short to hold a date.
    [ $((i % 17)) -eq 0 ] && line=$(printf 'K%012d,%d' $((i % 40)) "$i")
    printf '%s' "${line:0:20}" >&3
    printf '%s\r\n' "${line:20}" >&3
    printf '%s\n' "$line" >>written.txt
  done
  exec 3>&-
}

# Splits app.csv every few hundred milliseconds until told to stop. A split may say there was
# nothing new, that the log was moved or cut by a rotation while it read it and nothing of that
# read was kept, or that it found no log at the name: logrotate's create moves the log away before
# it makes the new one, and a split that comes between finds none; anything else is a fault.
splitter() {
  local run=0
  local told="no new lines since its split|while it was read: nothing of this read was kept"
  told+="|app.csv: File not found: No such file or directory"
  while [ ! -e stop ]; do
    run=$((run + 1))
    local status=0
    "$batch" split-date -q app.csv 2>"split.$run.err" || status=$?
    if [ "$status" -ne 0 ] && ! grep -qE "$told" "split.$run.err"; then
      echo "split $run: exit $status: $(cat "split.$run.err")" >>faults.txt
    fi
    sleep 0.2
  done
}

for mode in create copytruncate dateext compress; do
  work=$(mktemp -d)
  cd "$work"
  case $mode in
    create) how="create" ;;
    copytruncate) how="copytruncate" ;;
    dateext) how=$'create\n  dateext\n  dateformat -%Y%m%d%H%M%S' ;;
    compress) how=$'create\n  compress\n  delaycompress' ;;
  esac
  cat >logrotate.conf <<EOF
$work/app.csv {
  rotate 50
  missingok
  $how
  prerotate
    touch $work/pause
    while [ ! -e $work/paused ]; do sleep 0.01; done
  endscript
  postrotate
    rm -f $work/pause
  endscript
}
EOF
  : >app.csv
  writer &
  writer_pid=$!
  splitter &
  splitter_pid=$!
  for rotation in $(seq "$rotations"); do
    sleep 0.7
    # A name of dateext is the rotation's second: one second apart at least.
    [ "$mode" = dateext ] && sleep 1
    logrotate -f -s "$work/state" "$work/logrotate.conf" || fail "logrotate failed"
  done
  sleep 0.5
  touch stop
  wait "$writer_pid" "$splitter_pid"
  rm -f stop
  # The last lines, and the last rotated log's.
  for _ in 1 2; do
    "$batch" split-date -q app.csv 2>final.err ||
      grep -q "no new lines since its split" final.err || fail "the last split: $(cat final.err)"
  done
  [ ! -s faults.txt ] || fail "$(cat faults.txt)"

  dateFiles=$(ls app.csv_*.csv | grep -v '^app.csv_ClassDate.csv$')
  taken=$(cat $dateFiles | tr -d '\r' | sort)
  expected=$(sort written.txt)
  if [ "$taken" != "$expected" ]; then
    fail "lines taken differ from those written: $(diff <(echo "$expected") <(echo "$taken") | head -20)"
  fi
  # The date list names every date file of the name, and counts every line in them.
  listed=$(tail -n +2 app.csv_ClassDate.csv | tr -d '\r' | sed 's/,[^,]*,[^,]*$//' | sort -u)
  files=$(echo "$dateFiles" | sort)
  [ "$listed" = "$files" ] || fail "the date list names: $(diff <(echo "$files") <(echo "$listed"))"
  header=$(head -n 1 app.csv_ClassDate.csv | tr -d '\r')
  [ "$header" -eq "$(wc -l <written.txt)" ] || fail "the date list counts $header lines"
  echo "passed ($mode): $(wc -l <written.txt) lines, $rotations rotations, $(ls split.*.err | wc -l) splits"
  cd /
  rm -rf "$work"
done
