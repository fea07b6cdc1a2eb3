#!/usr/bin/env bash
# vorn-host refuses a workspace link that leads out of the workspace and
# copies one that stays inside, the same natively and under wine (where the
# links are made here, on the Unix side, since wine's programs cannot make them).
#   vorn-host-links.sh EXAMPLES-FOLDER VORN-HOST [EMULATOR...]
set -euo pipefail
examples=$1
shift
scratch=$(mktemp -d)
trap 'rm -rf -- "$scratch"' EXIT

mkdir "$scratch/outside" && echo secret >"$scratch/outside/secret.txt"
cp -r "$examples/memo" "$scratch/ws"
mkdir "$scratch/ws/data" && echo cache >"$scratch/ws/data/cache.BDS"
ln -s "$scratch/ws/data" "$scratch/ws/linked"

check() {  # expected exit code, text the output must hold
  set +e
  output=$("$@" 2>&1)
  code=$?
  set -e
}
run_host() { check "$@" run "$scratch/ws" --out "$scratch/out"; }

run_host "$@"
if [ "$code" -ne 0 ] || [ "$(cat "$scratch/out/linked/cache.BDS" 2>/dev/null)" != cache ]; then
  echo "a link inside the workspace: exit $code, the copy holds: $(ls -R "$scratch/out" 2>&1)" >&2
  echo "$output" >&2
  exit 1
fi
rm -rf -- "$scratch/out"

for link in out.txt:"$scratch/outside/secret.txt" data/out:"$scratch/outside"; do
  name=${link%%:*}
  ln -s "${link#*:}" "$scratch/ws/$name"
  run_host "$@"
  if [ "$code" -ne 2 ] || ! grep -q "$name: a link that leads out of the workspace" <<<"$output" ||
     [ -e "$scratch/out" ]; then
    echo "a link $name out of the workspace: exit $code" >&2
    echo "$output" >&2
    exit 1
  fi
  rm -- "$scratch/ws/$name"
done
echo "links inside copied, links out refused"
