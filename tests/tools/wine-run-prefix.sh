#!/usr/bin/env bash
# tools/wine-run.sh refuses a prefix folder it did not make: given a program
# or a folder with files in place of the prefix, it exits 2 and leaves them.
set -euo pipefail
script=$1
scratch=$(mktemp -d)
trap 'rm -rf -- "$scratch"' EXIT

echo program >"$scratch/vorn-host.exe"
mkdir "$scratch/sources" && echo text >"$scratch/sources/a.cpp"
for given in "$scratch/vorn-host.exe" "$scratch/sources"; do
  set +e
  output=$(bash "$script" "$given" true 2>&1)
  code=$?
  set -e
  if [ "$code" -ne 2 ] || ! grep -q "is not a wine prefix this script made" <<<"$output"; then
    echo "wine-run.sh on $given: exit $code: $output" >&2
    exit 1
  fi
done
[ "$(cat "$scratch/vorn-host.exe")" = program ] || { echo "the program was changed" >&2; exit 1; }
[ "$(cat "$scratch/sources/a.cpp")" = text ] || { echo "the folder was changed" >&2; exit 1; }
echo "wine-run.sh refused both"
