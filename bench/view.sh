#!/usr/bin/env bash
# The view of a file: its first screen, its whole index, a screen at any line through the kept
# index, a find, the filtered view of a text and of an expression, and the lines of a key, each
# timed as a whole process (bench/view_probe, the view's own steps without the window, and
# logsifter-batch find, the filtered view's scan) against the command a user would run instead and
# against what the machine's cores can do (bench/core_floor count), in turn, A B A B; then how soon a
# followed view shows a line appended (bench/view_follow, offscreen).
#
#   bench/view.sh [WORK_DIR]      (RUNS=5 by default; about 17 GB of free disk)
#
# Every run but the cold ones starts with the logs in the page cache; a cold run empties it first
# (as root).
set -euo pipefail
# shellcheck source=bench/timing.sh
source "$(dirname "$0")/timing.sh"
root=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-$root/bench/data}
runs=${RUNS:-5}
bin=$root/${BUILD_DIR:-build}
probe=$bin/view_probe
batch=$bin/logsifter-batch
floor="$bin/core_floor count"
"$root/scripts/setup" hyperfine isal >/dev/null
mkdir -p "$work"
cd "$work"
export XDG_CACHE_HOME=$work/view-cache

[ -f log10g.csv ] || "$bin/generate_log" log10g.csv 10240 >/dev/null
[ -f log2g.csv ] || "$bin/generate_log" log2g.csv 2048 >/dev/null
mkdir -p gz2g
[ -f gz2g/log2g.csv.gz ] || igzip -c -3 log2g.csv >gz2g/log2g.csv.gz
# A first line of 4 GB (sparse: its bytes are zeros), then a few lines.
[ -f longfirst.csv ] || { truncate -s 4G longfirst.csv && printf '\nsecond\nthird\n' >>longfirst.csv; }
lines=$(wc -l <log10g.csv)
deep=$((lines - lines / 7))

warm="cat log10g.csv log2g.csv gz2g/log2g.csv.gz >/dev/null"
cold="sync; echo 3 >/proc/sys/vm/drop_caches"
fresh="rm -rf $XDG_CACHE_HOME"

# The median wall seconds of A and B run in turn, each run after its PREPARE: "A B".
in_turn() {  # PREPARE_A COMMAND_A PREPARE_B COMMAND_B
  local i csv a=() b=()
  for ((i = 0; i <= runs; i++)); do
    for side in a b; do
      csv=$(mktemp)
      if [ $side = a ]; then
        hyperfine --style none -i --runs 1 --prepare "$1" --export-csv "$csv" "$2" >/dev/null 2>&1
        a+=("$(awk -F, 'NR == 2 { print $(NF - 4) }' "$csv")")
      else
        hyperfine --style none -i --runs 1 --prepare "$3" --export-csv "$csv" "$4" >/dev/null 2>&1
        b+=("$(awk -F, 'NR == 2 { print $(NF - 4) }' "$csv")")
      fi
      rm -f "$csv"
    done
  done
  echo "$(median_of "${a[@]:1}") $(median_of "${b[@]:1}")"
}
row() {  # LABEL PREPARE COMMAND REF_PREPARE REFERENCE REF_LABEL
  local a b
  read -r a b < <(in_turn "$2" "$3" "$4" "$5")
  awk -v l="$1" -v a="$a" -v b="$b" -v m="$(peak_mb "$2" "$3")" -v r="$6" 'BEGIN {
    printf "| %s | %.3f s | %s | %.3f s | %.2f | %d MB |\n", l, a, r, b, a / b, m }'
}

echo "| step | view | reference | reference time | ratio | peak memory |"
echo "|---|---|---|---|---|---|"
row "First screen, 10 GB log" "$fresh; $warm" "$probe first log10g.csv" \
  "$warm" "head -n 50 log10g.csv" "head -n 50"
if [ -w /proc/sys/vm/drop_caches ]; then
  row "First screen, 10 GB log, from the disk" "$fresh; $cold" "$probe first log10g.csv" \
    "$cold" "head -n 50 log10g.csv" "head -n 50"
fi
row "First screen, a first line of 4 GB" "$fresh" "$probe first longfirst.csv" \
  "true" "head -c 65536 longfirst.csv" "head -c 65536"
row "First screen, 2 GB log as .gz" "$fresh; $warm" "$probe first gz2g/log2g.csv.gz" \
  "$warm" "sh -c 'igzip -dc gz2g/log2g.csv.gz | head -n 50'" "igzip -dc | head -n 50"
row "Whole index, 10 GB log" "$fresh; $warm" "$probe index log10g.csv" \
  "$warm" "wc -l log10g.csv" "wc -l"
row "Whole index, 2 GB log as .gz (points marked)" "$fresh; $warm" "$probe index gz2g/log2g.csv.gz" \
  "$warm" "sh -c 'igzip -dc gz2g/log2g.csv.gz | wc -l'" "igzip -dc | wc -l"
"$probe" index log10g.csv >/dev/null
"$probe" index log2g.csv >/dev/null
"$probe" index gz2g/log2g.csv.gz >/dev/null
gz_lines=$("$probe" index gz2g/log2g.csv.gz)
gz_deep=$((gz_lines - gz_lines / 7))
row "A screen at line $deep, kept index" "$warm" "$probe at log10g.csv $deep" \
  "$warm" "sed -n '$deep,+49p;$((deep + 49))q' log10g.csv" "sed -n 'A,+49p'"
row "A screen at line $gz_deep of the .gz, kept index" "$warm" "$probe at gz2g/log2g.csv.gz $gz_deep" \
  "$warm" "sh -c 'igzip -dc gz2g/log2g.csv.gz | sed -n \"$gz_deep,+49p;$((gz_deep + 49))q\"'" \
  "igzip -dc | sed -n 'A,+49p'"
row "Find of a string absent, 2 GB log" "$warm" "$probe find log2g.csv zzqq-absent" \
  "$warm" "grep -F -c zzqq-absent log2g.csv" "grep -F -c"
# The filtered view (List all) is logsifter-batch find's scan; grep is piped on, as it stops at its
# first match when its output is /dev/null.
text=HNB0417
expression='HNB04[0-9]7,2020'
row "List all of a text, 10 GB log" "$warm" "$batch find log10g.csv $text" \
  "$warm" "$floor log10g.csv" "core_floor count"
row "List all of a text, 10 GB log" "$warm" "$batch find log10g.csv $text | cat" \
  "$warm" "grep -n -F $text log10g.csv | cat" "grep -n -F"
row "Count of a text, 10 GB log" "$warm" "$batch find log10g.csv $text | wc -l" \
  "$warm" "grep -c -F $text log10g.csv | cat" "grep -c -F"
row "List all of an expression, 10 GB log" "$warm" "$batch find log10g.csv '$expression' -E" \
  "$warm" "$floor log10g.csv" "core_floor count"
row "List all of an expression, 10 GB log" "$warm" "$batch find log10g.csv '$expression' -E | cat" \
  "$warm" "grep -n -E '$expression' log10g.csv | cat" "grep -n -E"
row "Count of an expression, 10 GB log" "$warm" "$batch find log10g.csv '$expression' -E | wc -l" \
  "$warm" "grep -c -E '$expression' log10g.csv | cat" "grep -c -E"
key=$(head -c 24 log10g.csv)
row "Lines of this key, 10 GB log" "$warm" "$probe key log10g.csv '$key'" \
  "$warm" "$floor log10g.csv" "core_floor count"
cp log2g.csv followed.csv
echo
echo "Follow, a line appended at a time to a 2 GB log: $("$bin/view_follow" followed.csv 40 2>/dev/null)"
rm -f followed.csv
