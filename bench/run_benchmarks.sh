#!/usr/bin/env bash
# Times Logsifter's commands against the commands a user would run instead, on generated logs.
# Every row that times a command runs on a log of the usual shape and on one whose text fields are
# mostly Hangul. Each row is the ratio of median wall times (hyperfine, one run at a time: the two
# commands in turn, RUNS runs each after a warm-up of each; before each run, untimed, the outputs
# of the previous one are removed and the logs read into the cache), and Logsifter's peak memory.
#
#   bench/run_benchmarks.sh [WORK_DIR]      (RUNS=7 by default; needs about 14 GB of free disk)
#
# With BEFORE=DIR, the build folder of an earlier commit, the window's and the batch program's
# commands of this build are also timed in turn against that build's.
set -euo pipefail
# shellcheck source=bench/timing.sh
source "$(dirname "$0")/timing.sh"
cd "$(dirname "$0")/.."
root=$(pwd)
work=${1:-$root/bench/data}
runs=${RUNS:-7}
# Node.js and npm for DuckDB, from Debian's packages unless another install already gives them
# (a Node.js that brings its own npm conflicts with Debian's npm package).
tools=(hyperfine eatmydata mawk isal zstd)
command -v node >/dev/null || tools+=(nodejs)
command -v npm >/dev/null || tools+=(npm)
scripts/setup "${tools[@]}" >/dev/null
scripts/build >/dev/null
bin=$root/${BUILD_DIR:-build}
batch=$bin/logsifter-batch
floor=$bin/core_floor
processors=$(nproc)
export XDG_CACHE_HOME=$work/cache
window="env QT_QPA_PLATFORM=offscreen $bin/window_command"
mkdir -p "$work"
cd "$work"

make_log() {  # NAME SIZE_MB [generator options]
  local name=$1 size=$2
  shift 2
  [ -f "$name" ] || "$bin/generate_log" "$name" "$size" "$@"
}

# The machine drops files from its cache now and then, even with memory free: every run starts
# with the logs read into it again, so that no run reads them from the disk.
logs_cached="cat log1g.csv log100m.csv inter200m.csv keys2m.csv date/log.csv_2020-08-05.csv \
  text1g.csv text100m.csv textinter200m.csv keys2mtext.csv textdate/log.csv_2020-08-05.csv \
  gz/log.csv.gz zst/log.csv.zst gztext/log.csv.gz zsttext/log.csv.zst >/dev/null"

# Wall seconds of one run of COMMAND, PREPARE run untimed before it.
one_run() {  # PREPARE COMMAND
  local csv
  csv=$(mktemp)
  hyperfine --style none --runs 1 --prepare "$1; $logs_cached" --export-csv "$csv" "$2" >/dev/null
  awk -F, 'NR == 2 { print $(NF - 4) }' "$csv"  # its time; the command may hold commas
  rm -f "$csv"
}

# The median wall seconds of two commands run in turn, A B A B ..., after a warm-up of each, so
# that a change in the machine's speed falls on both alike: "A B".
medians_in_turn() {  # PREPARE_A COMMAND_A PREPARE_B COMMAND_B
  local i a=() b=()
  for ((i = 0; i <= runs; i++)); do
    a+=("$(one_run "$1" "$2")")
    b+=("$(one_run "$3" "$4")")
  done
  echo "$(median_of "${a[@]:1}") $(median_of "${b[@]:1}")"
}

# The median wall seconds of one command, RUNS runs after a warm-up.
median() {  # PREPARE COMMAND
  local i t=()
  for ((i = 0; i <= runs; i++)); do t+=("$(one_run "$1" "$2")"); done
  median_of "${t[@]:1}"
}

row() {  # LABEL PREPARE COMMAND REF_PREPARE REFERENCE REF_LABEL
  local a b
  read -r a b < <(medians_in_turn "$2" "$3" "$4" "$5")
  awk -v l="$1" -v a="$a" -v b="$b" -v m="$(peak_mb "$2" "$3")" -v r="$6" 'BEGIN {
    printf "| %s | %.3f s | %s | %.3f s | %.2f | %d MB |\n", l, a, r, b, a / b, m }'
}

nothing=true
clean() { echo "rm -f $1_*"; }

make_log log1g.csv 1024
make_log log100m.csv 100
make_log log2g.csv 2048
make_log inter200m.csv 200 --interleaved
make_log keys2m.csv 1024 --ids 2000000 --dates 1
# The same shapes with text fields mostly Hangul, quoted fields holding commas.
make_log text1g.csv 1024 --text hangul
make_log text100m.csv 100 --text hangul
make_log textinter200m.csv 200 --interleaved --text hangul
make_log keys2mtext.csv 1024 --ids 2000000 --dates 1 --text hangul
make_log text2g.csv 2048 --text hangul
# An analytic database, for the distinct keys of a log with millions of them.
if [ ! -d duckdb/node_modules/@duckdb/node-api ]; then
  mkdir -p duckdb && (cd duckdb && npm install --no-audit --no-fund @duckdb/node-api >/dev/null)
fi
cp "$root/bench/duckdb_distinct.mjs" duckdb/
if [ ! -f date/log.csv_2020-08-05.csv ]; then  # one date file: about 35 MB, 2000 keys
  mkdir -p date
  grep -a ',2020-08-05,' log1g.csv >date/log.csv_2020-08-05.csv
fi
"$batch" key-index date/log.csv_2020-08-05.csv 2>/dev/null
if [ ! -f textdate/log.csv_2020-08-05.csv ]; then
  mkdir -p textdate
  grep -a ',2020-08-05,' text1g.csv >textdate/log.csv_2020-08-05.csv
fi
"$batch" key-index textdate/log.csv_2020-08-05.csv 2>/dev/null
# The 1 GiB logs compressed as rotated logs are, each in a folder of its own for its outputs.
mkdir -p gz zst gztext zsttext
[ -f gz/log.csv.gz ] || gzip -6 -c log1g.csv >gz/log.csv.gz
[ -f zst/log.csv.zst ] || zstd -q -3 -c log1g.csv >zst/log.csv.zst
[ -f gztext/log.csv.gz ] || gzip -6 -c text1g.csv >gztext/log.csv.gz
[ -f zsttext/log.csv.zst ] || zstd -q -3 -c text1g.csv >zsttext/log.csv.zst
clean_keys() { echo "rm -f $1/log.csv_[A-Z]*; rm -rf keys; mkdir keys"; }
# Every row that times a command runs on both shapes of log: LOG (1 GiB), its date file DATE and
# the label of the shape.
shapes=("log1g.csv date" "text1g.csv textdate")
shape_label() { [ "$1" = text1g.csv ] && echo ", Hangul text" || true; }

echo "| command | Logsifter | reference | reference time | ratio | peak memory |"
echo "|---|---|---|---|---|---|"
for open in "log2g.csv log100m.csv" "text2g.csv text100m.csv"; do
  set -- $open
  row "Open 2 GB log$(shape_label ${1/2g/1g})" $nothing "$batch preview $1" $nothing "head -n 50 $1" "head -n 50"
  row "Open 100 MB log$(shape_label ${1/2g/1g})" $nothing "$batch preview $2" $nothing "head -n 50 $2" "head -n 50"
done
# The rows of every command on one shape of log: LOG (1 GiB), SMALL (100 MB), INTER (200 MB of
# interleaved dates), the date file DATE of about 35 MB, and the label of the shape.
command_rows() {  # LOG SMALL INTER DATE SHAPE
  local log=$1 small=$2 inter=$3 date=$4 shape=$5
  local clean_date="rm -f $(dirname "$date")/log.csv_[A-Z]*; rm -rf keys; mkdir keys"
  row "Split by date, 1 GiB$shape" "$(clean $log)" "$batch split-date $log" \
    "rm -f copy" "cp $log copy" "cp"
  row "Split by date, 1 GiB$shape" "$(clean $log)" "$batch split-date $log" \
    "$(clean $log)" "mawk '{print > (FILENAME \"_\" substr(\$0,15,10) \".csv\")}' $log" \
    "mawk, print to the date's file"
  row "Split by date, 1 GiB$shape" "$(clean $log)" "$batch split-date $log" \
    "rm -f copy" "dd if=$log of=copy bs=256K" "dd bs=256K (a copy through user space)"
  row "Split by date, 100 MB$shape" "$(clean $small)" "$batch split-date $small" \
    "rm -f copy" "cp $small copy" "cp"
  row "Split by date, 200 MB interleaved$shape" "$(clean $inter)" "$batch split-date $inter" \
    "rm -f copy" "cp $inter copy" "cp"
  row "Key index, 1 GiB$shape" $nothing "$batch key-index $log" "rm -f copy" "cp $log copy" "cp"
  row "Key index, 1 GiB$shape" $nothing "$batch key-index $log" \
    $nothing "mawk '!s[substr(\$0,1,24)]++' $log" "mawk, first of each key"
  row "Key index, 1 GiB$shape" $nothing "$batch key-index $log" $nothing "wc -l $log" "wc -l (reading only)"
  # What the cores the program may run on can do with the log: the floor of a command on all of them.
  row "Key index, 1 GiB$shape" $nothing "$batch key-index $log" \
    $nothing "$floor count $log" "core_floor count, every processor"
  row "Lines to the last line, 1 GiB, no kept index$shape" "rm -rf $XDG_CACHE_HOME/logsifter" \
    "$batch lines -q $log $(wc -l <"$log")" $nothing "$floor count $log" \
    "core_floor count, every processor"
  row "Split by date, 200 MB interleaved$shape" "$(clean $inter)" "$batch split-date $inter" \
    "rm -f copy.*" "$floor copyn $inter $processors copy" "core_floor copyn, a file a processor"
  row "Key index, 100 MB$shape" $nothing "$batch key-index $small" "rm -f copy" "cp $small copy" "cp"
  row "Extract 2000 keys, 35 MB date file$shape" "$clean_date" "$batch extract $date" \
    "$clean_date" "mawk '{print > (\"keys/\" substr(\$0,1,24) \".csv\")}' $date" \
    "mawk, print to the key's file"
  row "Error split, 1 GiB$shape" "rm -f ${log}_New.csv ${log}_Err.csv" "$batch error-split $log" \
    "rm -f copy" "cp $log copy" "cp"
}

command_rows log1g.csv log100m.csv inter200m.csv date/log.csv_2020-08-05.csv ""
command_rows text1g.csv text100m.csv textinter200m.csv textdate/log.csv_2020-08-05.csv ", Hangul text"
for keys in "keys2m.csv" "keys2mtext.csv"; do
  row "Key index, 1 GiB of 2 million keys$([ $keys = keys2mtext.csv ] && echo ", Hangul text")" \
    $nothing "$batch key-index $keys" \
    "rm -f duck.out" "node duckdb/duckdb_distinct.mjs $keys duck.out $processors" \
    "DuckDB at $processors threads, SELECT DISTINCT ... ORDER BY lower(k)"
done
# The rows of a compressed log: GZ and ZST, the folders of its .gz and .zst, and the shape.
compressed_rows() {  # GZ ZST SHAPE
  local gz=$1 zst=$2 shape=$3
  row "Split by date, 1 GiB as .gz$shape" "rm -f $gz/log.csv_*" "$batch split-date -q $gz/log.csv.gz" \
    $nothing "sh -c 'igzip -dc $gz/log.csv.gz >/dev/null'" "igzip -dc (decompressing only)"
  row "Key index, 1 GiB as .gz$shape" $nothing "$batch key-index -q $gz/log.csv.gz" \
    $nothing "sh -c 'igzip -dc $gz/log.csv.gz >/dev/null'" "igzip -dc (decompressing only)"
  row "Split by date, 1 GiB as .gz$shape" "rm -f $gz/log.csv_*" "$batch split-date -q $gz/log.csv.gz" \
    "rm -f $gz/m_*" "sh -c 'zcat $gz/log.csv.gz | mawk \"{print > (\\\"$gz/m_\\\" substr(\\\$0,15,10) \\\".csv\\\")}\"'" \
    "zcat | mawk, print to the date's file"
  row "Key index, 1 GiB as .gz$shape" $nothing "$batch key-index -q $gz/log.csv.gz" \
    $nothing "sh -c 'zcat $gz/log.csv.gz | mawk \"!s[substr(\\\$0,1,24)]++\" >/dev/null'" \
    "zcat | mawk, first of each key"
  row "Split by date, 1 GiB as .zst$shape" "rm -f $zst/log.csv_*" "$batch split-date -q $zst/log.csv.zst" \
    $nothing "sh -c 'zstd -dc $zst/log.csv.zst >/dev/null'" "zstd -dc (decompressing only)"
  row "Key index, 1 GiB as .zst$shape" $nothing "$batch key-index -q $zst/log.csv.zst" \
    $nothing "sh -c 'zstd -dc $zst/log.csv.zst >/dev/null'" "zstd -dc (decompressing only)"
}
compressed_rows gz zst ""
compressed_rows gztext zsttext ", Hangul text"

# From the disk: the 2 GiB logs of 60000 keys (2000 IDs on 30 dates), every run started with the
# page cache emptied (untimed), against the floors that read or copy the same file from the disk.
# This machine's host takes back memory that stays free for a few seconds, and a page read into the
# cache after that waits for it: the runs start either at once after the cache is emptied or SETTLE
# seconds later, when everything freed is the host's again.
cold_row() {  # LABEL SETTLE COMMAND REFERENCE REF_LABEL
  local csv a=() b=() i side command
  local cold="rm -f copy log2g.csv_* text2g.csv_*; sync; echo 3 >/proc/sys/vm/drop_caches; sleep $2"
  for ((i = 0; i <= runs; i++)); do
    for side in a b; do
      csv=$(mktemp)
      command=$3
      [ $side = b ] && command=$4
      hyperfine --style none --runs 1 --prepare "$cold" --export-csv "$csv" "$command" >/dev/null
      if [ $side = a ]; then a+=("$(awk -F, 'NR == 2 { print $(NF - 4) }' "$csv")"); else b+=("$(awk -F, 'NR == 2 { print $(NF - 4) }' "$csv")"); fi
      rm -f "$csv"
    done
  done
  awk -v l="$1" -v a="$(median_of "${a[@]:1}")" -v b="$(median_of "${b[@]:1}")" -v r="$5" \
    -v m="$(peak_mb "$cold" "$3")" 'BEGIN {
    printf "| %s | %.3f s | %s | %.3f s | %.2f | %d MB |\n", l, a, r, b, a / b, m }'
}
if echo 3 >/proc/sys/vm/drop_caches 2>/dev/null; then
  for settle in 0 3; do
    echo
    echo "From the disk, the page cache emptied ${settle} s before every run (2 GiB, 60000 keys):"
    echo
    echo "| command | Logsifter | reference | reference time | ratio | peak memory |"
    echo "|---|---|---|---|---|---|"
    for log in log2g.csv text2g.csv; do
      shape=$(shape_label ${log/2g/1g})
      cold_row "Key index$shape" $settle "$batch key-index -q $log" "wc -l $log" "wc -l"
      cold_row "Split by date$shape" $settle "$batch split-date -q $log" \
        "dd if=$log of=copy bs=256K" "dd bs=256K"
    done
  done
fi

echo
echo "The window's commands against the batch program's (the window starts Qt first):"
echo
echo "| command | window | batch | ratio |"
echo "|---|---|---|---|"
pair() {  # LABEL PREPARE COMMAND_ARGS
  local a b
  read -r a b < <(medians_in_turn "$2" "$window $3" "$2" "$batch $3")
  awk -v l="$1" -v a="$a" -v b="$b" 'BEGIN { printf "| %s | %.3f s | %.3f s | %.2f |\n", l, a, b, a / b }'
}
# The four commands on one shape, each timed by PAIR (a function of LABEL PREPARE COMMAND_ARGS).
shape_pairs() {  # PAIR LOG DATE
  local label
  label=$(shape_label $2)
  $1 "Split by date, 1 GiB$label" "$(clean $2)" "split-date $2"
  $1 "Key index, 1 GiB$label" $nothing "key-index $2"
  $1 "Extract 2000 keys, 35 MB$label" "$(clean_keys $3)" "extract $3/log.csv_2020-08-05.csv"
  $1 "Error split, 1 GiB$label" "rm -f $2_New.csv $2_Err.csv" "error-split $2"
}
for shape in "${shapes[@]}"; do shape_pairs pair $shape; done

for shape in "${shapes[@]}"; do
  set -- $shape
  echo
  echo "The longest time the window's event loop went without turning while Split by date worked"
  echo "through the 1 GiB log$(shape_label $1), over $runs runs (a timer asks for a turn every millisecond):"
  echo
  gaps=()
  for ((i = 0; i < runs; i++)); do
    bash -c "$(clean $1); $logs_cached"
    gaps+=("$($window split-date $1 2>/dev/null | awk '/longest event-loop gap/ { print $4 }')")
  done
  printf '%s\n' "${gaps[@]}" | sort -g | awk '{ v[NR] = $1 } END {
    printf "| longest gap: median %d ms, largest %d ms |\n", v[int((NR + 1) / 2)], v[NR] }'
done

if [ -n "${BEFORE:-}" ]; then
  echo
  echo "This build against the build in $BEFORE, each front end in turn:"
  echo
  echo "| command | front end | this build | before | ratio |"
  echo "|---|---|---|---|---|"
  before_pair() {  # LABEL PREPARE COMMAND_ARGS
    local a b front now then
    for front in window batch; do
      if [ $front = window ]; then
        now=$window then="env QT_QPA_PLATFORM=offscreen $BEFORE/window_command"
      else
        now=$batch then=$BEFORE/logsifter-batch
      fi
      read -r a b < <(medians_in_turn "$2" "$now $3" "$2" "$then $3")
      awk -v l="$1" -v f="$front" -v a="$a" -v b="$b" 'BEGIN {
        printf "| %s | %s | %.3f s | %.3f s | %.2f |\n", l, f, a, b, a / b }'
    done
  }
  for shape in "${shapes[@]}"; do shape_pairs before_pair $shape; done
fi

echo
echo "Syncing key files before they take their names, against not syncing (eatmydata):"
echo
for shape in "${shapes[@]}"; do
  set -- $shape
  row "Extract 2000 keys, 35 MB date file$(shape_label $1)" "$(clean_keys $2)" \
    "$batch extract $2/log.csv_2020-08-05.csv" \
    "$(clean_keys $2)" "eatmydata $batch extract $2/log.csv_2020-08-05.csv" "the same without syncs"
done

# Every key of a 1 GiB log, in turn with its floor: files of the same names and sizes created,
# written and made durable with one sync of their file system, and nothing else (create_files);
# three rounds, as each writes 60000 files.
batch_keys=$(( $(ulimit -Hn) - 32 ))
[ "$batch_keys" -gt 16384 ] && batch_keys=16384
seconds_of() {  # COMMAND...: its wall seconds
  local start
  start=$(date +%s.%N)
  "$@"
  awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { print b - a }'
}
fresh() { mkdir -p "$1" && find "$1" -mindepth 1 -delete && sync && sleep 1; }
extract_all_rows() {  # LOG SHAPE
  local log=$1 shape=$2 keys round seconds floor_seconds publish_seconds one_pass
  local ratios=() extracts=() floors=()
  "$batch" key-index "$log" 2>/dev/null
  keys=$(( $(wc -l <"${log}_SortID.csv") - 1 ))
  extract_all() { (cd all && "$batch" extract -q "../$log" --list "../${log}_SortID.csv" 2>/dev/null); }
  fresh all
  extract_all
  for round in 1 2 3; do
    fresh all
    extracts+=("$(seconds_of extract_all)")
    fresh floor
    floors+=("$(seconds_of "$bin/create_files" all floor)")
    ratios+=("$(awk -v a="${extracts[-1]}" -v b="${floors[-1]}" 'BEGIN { printf "%.2f", a / b }')")
  done
  fresh all
  (cd all && /usr/bin/time -f '%M' -o ../peak.txt "$batch" extract -q "../$log" --list "../${log}_SortID.csv" 2>/dev/null)
  # The same files published as Extract publishes its key files, still without reading a log.
  fresh floor
  publish_seconds=$(seconds_of "$bin/publish_files" all floor)
  # Through a pipe: grep stops at the first match when its output is thrown away.
  one_pass=$(median $nothing "grep -F $(sed -n 2p "${log}_SortID.csv" | tr -d '\r') $log | wc -l")
  seconds=$(median_of "${extracts[@]}")
  floor_seconds=$(median_of "${floors[@]}")
  echo
  awk -v k="$keys" -v b="$batch_keys" -v s="$seconds" -v p="$one_pass" -v l="$shape" \
    -v m="$(awk '{ printf "%d", $1 / 1024 }' peak.txt)" 'BEGIN {
    reads = int((k + b - 1) / b)
    printf "Extracting all %d keys of the 1 GiB log%s: %.1f s (median of three rounds) in %d reads of\n", k, l, s, reads
    printf "the log (%d keys a read, at most 16 KiB of buffer a key), peak memory %d MB. One filtering\n", b, m
    printf "pass a key (grep -F, %.3f s a pass) would take %.0f s, %.0f times as long.\n", p, p * k, p * k / s }'
  awk -v s="$seconds" -v f="$floor_seconds" -v p="$publish_seconds" -v r="$(median_of "${ratios[@]}")" \
    -v rs="${ratios[*]}" 'BEGIN {
    printf "Creating, writing and syncing the same files and nothing else (create_files): %.1f s;\n", f
    printf "extracting them took %.2f times as long (median of the rounds in turn: %s).\n", r, rs
    printf "Publishing the same files as Extract publishes key files, without reading the log\n"
    printf "(publish_files): %.1f s, %.2f times create_files.\n", p, p / f }'
  rm -rf all floor copy peak.txt
}
for shape in "${shapes[@]}"; do
  set -- $shape
  extract_all_rows $1 "$(shape_label $1)"
done

# One line of 1 GiB in a 5 MB gzip file: what a command holds for it is about the line itself.
mkdir -p giant
[ -f giant/giant.csv.gz ] || { head -c 1073741824 /dev/zero | tr '\0' 'a'; echo; } | gzip -1 >giant/giant.csv.gz
echo
echo "Peak memory for one line of 1 GiB (a gzip file of 5 MB):"
echo
echo "| command | peak memory |"
echo "|---|---|"
for command in preview split-date error-split; do
  echo "| $command | $(peak_mb "rm -f giant/giant.csv_*" "$batch $command -q giant/giant.csv.gz") MB |"
done
rm -rf giant/giant.csv_*

# A log that grows: a 1 % append split against a split of the whole 2 GiB log.
echo
"$root/bench/growing_log.sh" "$work/log2g.csv" "$work/grown"
