#!/usr/bin/env bash
# A log that grows: Split by date of a 1 % append to a log split before, against a split of the
# whole log, and the bytes that each reads (the process's read calls, counted by strace).
#
#   bench/growing_log.sh LOG [WORK_DIR]      (RUNS=5 by default; about three times LOG of disk)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
batch=$root/${BUILD_DIR:-build}/logsifter-batch
log=$(realpath "$1")
work=${2:-$(dirname "$log")/grown}
runs=${RUNS:-5}
"$root/scripts/setup" hyperfine strace >/dev/null
mkdir -p "$work"
cd "$work"

# The log's first 99 % of lines, split; the last 1 % is what a writer appends before the next run.
lines=$(wc -l <"$log")
kept=$((lines * 99 / 100))
[ -f base.csv ] || head -n "$kept" "$log" >base.csv
[ -f added.csv ] || tail -n +"$((kept + 1))" "$log" >added.csv
if [ ! -f saved/log.csv_ClassDate.csv ]; then
  rm -rf saved && mkdir saved && cp base.csv saved/log.csv
  "$batch" split-date -q saved/log.csv
fi
mkdir -p whole
[ -f whole/log.csv ] || cp "$log" whole/log.csv

# The copy is written out before the run: its write-back is no part of the split.
grown_prepare="rm -rf run && cp -a saved run && cat added.csv >>run/log.csv && sync && cat run/log.csv >/dev/null"
whole_prepare="rm -f whole/log.csv_* whole/.ls-* && sync && cat whole/log.csv >/dev/null"

median() {  # PREPARE COMMAND: its median wall seconds
  hyperfine --style none --runs "$runs" --prepare "$1" --export-csv times.csv "$2" >/dev/null
  awk -F, 'NR == 2 { print $(NF - 4) }' times.csv
}
bytes_read() {  # PREPARE COMMAND...: the bytes its read calls returned, all told
  sh -c "$1"
  shift
  strace -f -qq -e trace=read,pread64 -e signal=none -o trace.txt "$@"
  awk '$NF ~ /^[0-9]+$/ { total += $NF } END { printf "%d", total }' trace.txt
  rm -f trace.txt
}

grown=$(median "$grown_prepare" "$batch split-date -q run/log.csv")
whole=$(median "$whole_prepare" "$batch split-date -q whole/log.csv")
grown_bytes=$(bytes_read "$grown_prepare" "$batch" split-date -q run/log.csv)
whole_bytes=$(bytes_read "$whole_prepare" "$batch" split-date -q whole/log.csv)
awk -v g="$grown" -v w="$whole" -v gb="$grown_bytes" -v wb="$whole_bytes" \
  -v added="$(stat -c %s added.csv)" -v size="$(stat -c %s "$log")" 'BEGIN {
  printf "Split by date of a 1 %% append (%.1f MB) to a split log of %.0f MB: %.3f s against %.3f s\n", added / 1e6, size / 1e6, g, w
  printf "for a split of the whole log, %.3f of it; bytes read %.1f MB against %.1f MB (%.4f).\n", g / w, gb / 1e6, wb / 1e6, gb / wb }'
rm -rf run times.csv
