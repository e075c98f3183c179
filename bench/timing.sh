# The figures the benchmark scripts share, sourced by them.

# The median of the figures given.
median_of() {
  printf '%s\n' "$@" | sort -g |
    awk '{ v[NR] = $1 } END { print (v[int((NR + 1) / 2)] + v[int(NR / 2) + 1]) / 2 }'
}

# The peak memory of COMMAND in MB, PREPARE run before it.
peak_mb() {  # PREPARE COMMAND
  bash -c "$1"
  /usr/bin/time -f '%M' -o peak.txt bash -c "$2" >/dev/null 2>&1
  awk '{ printf "%d", $1 / 1024 }' peak.txt
}
