#!/usr/bin/env bash
# The bash completion of logsifter-batch (BUILD/packaging/logsifter-batch.bash-completion) keeps
# a file or folder name with spaces one word.
set -euo pipefail
source "$1"
cd "$(mktemp -d)"
trap 'rm -rf "$PWD"' EXIT
touch "my log.csv" "my log.csv.gz" other.csv
mkdir "out folder"

# expect WORD... -- COMPLETION...: the completions of the last word after the words before it.
expect() {
  local words=()
  while [ "$1" != -- ]; do
    words+=("$1")
    shift
  done
  shift
  COMP_WORDS=(logsifter-batch "${words[@]}")
  COMP_CWORD=${#words[@]}
  COMPREPLY=()
  _logsifter_batch
  local expected=("$@")
  if [ "${COMPREPLY[*]@Q}" != "${expected[*]@Q}" ]; then
    echo "FAILED: logsifter-batch ${words[*]@Q} completed to ${COMPREPLY[*]@Q}, not ${expected[*]@Q}"
    exit 1
  fi
}

expect split-date my -- "my log.csv" "my log.csv.gz"
expect split-date --name "my log.csv." -- "my log.csv.gz"
expect key-index --output-dir out -- "out folder"
expect spl -- split-date
echo "passed"
