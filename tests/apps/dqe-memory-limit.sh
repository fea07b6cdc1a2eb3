#!/usr/bin/env bash
# dqe check under a memory limit: a model file too big for the memory it may
# take is refused with the file's name and exit code 1, never an abort.
#   dqe-memory-limit.sh DQE
set -u
dqe=${1:?the dqe program}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# write_model FILE RECORDS: one table of that many short text records.
write_model() {
  awk -v n="$2" 'BEGIN {
    printf "{\"version\": 1, \"databases\": [{\"name\": \"DB\", \"tables\": [{\"name\": \"T\", "
    printf "\"fields\": [{\"name\": \"S\", \"type\": \"string\"}], \"records\": [\n"
    for (i = 1; i <= n; i++)
      printf "%s{\"ID\": %d, \"S\": \"abcdefghijklmnopqrstuvwxyz0123456789\"}\n", (i > 1 ? "," : ""), i
    print "]}]}]}"
  }' > "$1"
}

# check_refused FILE LIMIT...: under each limit (KB of address space) dqe
# check exits 1 with the file's "not enough memory" message.
check_refused() {
  local file=$1 limit out code
  shift
  for limit in "$@"; do
    out=$( (ulimit -v "$limit"; exec "$dqe" check "$file") 2>&1 )
    code=$?
    [ "$code" -eq 1 ] || fail "$file, limit $limit KB: exit code $code, expected 1: $out"
    case "$out" in
      "Model file \"$file\": not enough memory to "*) echo "limit $limit KB: $out" ;;
      *) fail "$file, limit $limit KB: unexpected message: $out" ;;
    esac
  done
}

# 400,000 records, 24 MB of text: some 72 MB at the peak of the load. Under
# the first limit the model does not fit, under the second the text itself.
file=$dir/big.json
write_model "$file" 400000
check_refused "$file" 66000 40000
"$dqe" check "$file" > /dev/null || fail "the file does not load without a limit"

# A million records under limits that run out at every stage of the load.
big=$dir/million.json
write_model "$big" 1000000
check_refused "$big" 60000 72000 84000 96000 108000 120000 132000
