#!/usr/bin/env bash
# Line and branch coverage of a VORN_COVERAGE build after its tests ran:
# one line per source folder of the product and the reference platform
# (host/, platform/, VORN/, apps/), then the whole; HTML pages per file in
# BUILD_DIR/coverage/index.html. A figure to look at, not a target.
#   coverage-report.sh BUILD_DIR
# Branches the compiler adds for exceptions, and those it proves never
# taken, are left out: they say nothing about the tests. The layers' include
# folders in the build (links into the tree, cmake/Layers.cmake) are left out
# too, so each header is counted once, under its own folder, from the units
# that include it by its tree path (tests and programs).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:?build folder}
out="$build/coverage"
mkdir -p "$out"
gcovr --root . --object-directory "$build" \
  --filter 'host/' --filter 'platform/' --filter 'VORN/' --filter 'apps/' \
  --exclude-throw-branches --exclude-unreachable-branches -j "$(nproc)" \
  --json-summary "$out/summary.json" --html-details "$out/index.html" >/dev/null
python3 - "$out/summary.json" "$build/include/" <<'PY'
import collections, json, os, sys

summary = json.load(open(sys.argv[1]))
layer_links = os.path.normpath(sys.argv[2]) + os.sep
folders = collections.defaultdict(lambda: [0, 0, 0, 0])  # lines covered, total; branches covered, total
for f in summary["files"]:
    if f["filename"].startswith(layer_links):
        continue
    folder = os.path.dirname(f["filename"]) or "."
    for i, key in enumerate(("line_covered", "line_total", "branch_covered", "branch_total")):
        folders[folder][i] += f[key]

def percent(covered, total):
    return f"{100.0 * covered / total:5.1f}%" if total else "    -"

print(f"{'folder':<40} {'lines':>17} {'branches':>17}")
for folder in sorted(folders):
    lc, lt, bc, bt = folders[folder]
    print(f"{folder:<40} {percent(lc, lt)} {lc:>5}/{lt:<5} {percent(bc, bt)} {bc:>5}/{bt:<5}")
lc, lt, bc, bt = (sum(f[i] for f in folders.values()) for i in range(4))
print(f"{'all':<40} {percent(lc, lt)} {lc:>5}/{lt:<5} {percent(bc, bt)} {bc:>5}/{bt:<5}")
PY
echo "coverage: per file in $out/index.html"
