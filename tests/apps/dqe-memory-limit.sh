#!/usr/bin/env bash
# dqe check under a memory limit: a model file too big for the memory it may
# take is refused with the file's name and exit code 1, never an abort.
#   dqe-memory-limit.sh DQE
set -u
dqe=${1:?the dqe program}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
file=$dir/big.json
# 400,000 records, 24 MB of text: some 130 MB once loaded.
awk 'BEGIN {
  printf "{\"version\": 1, \"databases\": [{\"name\": \"DB\", \"tables\": [{\"name\": \"T\", "
  printf "\"fields\": [{\"name\": \"S\", \"type\": \"string\"}], \"records\": [\n"
  for (i = 1; i <= 400000; i++)
    printf "%s{\"ID\": %d, \"S\": \"abcdefghijklmnopqrstuvwxyz0123456789\"}\n", (i > 1 ? "," : ""), i
  print "]}]}]}"
}' > "$file"
fail() { echo "FAIL: $*"; exit 1; }
for limit in 80000 40000; do  # KB of address space: the model, then the text itself does not fit
  out=$( (ulimit -v "$limit"; exec "$dqe" check "$file") 2>&1 )
  code=$?
  [ "$code" -eq 1 ] || fail "limit $limit KB: exit code $code, expected 1: $out"
  case "$out" in
    "Model file \"$file\": not enough memory to "*) echo "limit $limit KB: $out" ;;
    *) fail "limit $limit KB: unexpected message: $out" ;;
  esac
done
"$dqe" check "$file" > /dev/null || fail "the file does not load without a limit"
# A million records under limits that run out at every stage of the load:
# each refused by name, none ending in an abort.
big=$dir/million.json
awk 'BEGIN {
  printf "{\"version\": 1, \"databases\": [{\"name\": \"DB\", \"tables\": [{\"name\": \"T\", "
  printf "\"fields\": [{\"name\": \"S\", \"type\": \"string\"}], \"records\": [\n"
  for (i = 1; i <= 1000000; i++)
    printf "%s{\"ID\": %d, \"S\": \"abcdefghijklmnopqrstuvwxyz0123456789\"}\n", (i > 1 ? "," : ""), i
  print "]}]}]}"
}' > "$big"
for limit in 60000 72000 84000 96000 108000 120000 132000; do
  out=$( (ulimit -v "$limit"; exec "$dqe" check "$big") 2>&1 )
  code=$?
  [ "$code" -eq 1 ] || fail "a million records, limit $limit KB: exit code $code, expected 1: $out"
  case "$out" in
    "Model file \"$big\": not enough memory to "*) ;;
    *) fail "a million records, limit $limit KB: unexpected message: $out" ;;
  esac
done
echo "a million records: refused by name under every limit"
