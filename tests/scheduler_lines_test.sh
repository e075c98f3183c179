#!/usr/bin/env bash
# The README's scheduler lines, run as written on a folder of logs: GNU parallel on this machine
# (its hosts left out) and the array line with the task number set by hand, one task a log, each
# in two rounds at once. Each log ends up split exactly as alone, and no task takes another's
# outputs for a log.
#   scheduler_lines_test.sh README FOLDER_OF_LOGSIFTER_BATCH
set -euo pipefail
readme=$1
export PATH="$2:$PATH"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

make_logs() {
  mkdir -p "$1"
  for n in 1 2 3 4; do
    for i in $(seq 1 300); do
      printf 'K%012d,2020-08-1%d,line %d of %d\r\n' $((i % 7)) $((i / 80)) "$i" "$n"
    done >"$1/app$n.csv"
  done
}

# What a folder holds, the times of day in date lists and the record of the logs taken in aside.
contents() {
  (cd "$1" && for f in $(ls -A | grep -v '^\.ls-.*\.log$'); do
    echo "== $f"
    sed 's/,[^,]*\r$/,TIME/' "$f"
  done)
}

make_logs "$work/alone"
(cd "$work/alone" && for f in app*.csv; do logsifter-batch split-date -q "$f"; done)

list_line=$(grep -m1 "^cd /srv/logs && printf" "$readme" | sed 's/ *#.*//; s|^cd /srv/logs && ||')
parallel_line=$(grep -m1 '^parallel -S' "$readme" | sed 's/-S [^ ]* //; s|--workdir /srv/logs ||')
wrap=$(grep -m1 '^sbatch ' "$readme" | sed "s/.*--wrap '//; s/'\$//")
[ -n "$list_line" ] && [ -n "$parallel_line" ] && [ -n "$wrap" ]

for scheduler in parallel array; do
  dir="$work/$scheduler"
  make_logs "$dir"
  cd "$dir"
  eval "$list_line"
  # Two rounds at once, as overlapping cron jobs start them: one takes each log, the other is
  # refused for it, whatever the timing.
  for round in 1 2; do
    if [ "$scheduler" = parallel ]; then
      (eval "$parallel_line" 2>/dev/null || true) &
    else
      tasks=$(wc -l <logs.txt)
      for ((task = 1; task <= tasks; ++task)); do
        (SLURM_ARRAY_TASK_ID=$task bash -c "$wrap" 2>/dev/null || true) &
      done
    fi
  done
  wait
  rm logs.txt
  if ! diff <(contents "$work/alone") <(contents "$dir") >/dev/null; then
    echo "the $scheduler line did not split each log as alone:"
    diff <(contents "$work/alone") <(contents "$dir") | head -20
    exit 1
  fi
  echo "$scheduler: each log split once, as alone"
done
