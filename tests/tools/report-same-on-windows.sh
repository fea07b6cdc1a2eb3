#!/usr/bin/env bash
# The Windows build writes the same report page as the native one: both run
# the example with --report, and the pages' data (without its "machine" part:
# folders and times) must be equal; their bytes may differ.
#   report-same-on-windows.sh NATIVE-VORN-HOST EXAMPLE SCRATCH WINDOWS-VORN-HOST [EMULATOR...]
# Exit 77 (skipped) when the native build is not there to compare with.
set -euo pipefail
native=$1 example=$2 scratch=$3
shift 3
if [ ! -x "$native" ]; then
  echo "skipped: no native vorn-host at $native to compare with (make test builds it)" >&2
  exit 77
fi
rm -rf -- "$scratch" && mkdir -p "$scratch"

page_data() {  # the page data of a page, keys sorted, without "machine"
  sed -n 's|.*<script type="application/json" id="vorn-data">\(.*\)</script>.*|\1|p' "$1" | jq -S 'del(.machine)'
}

"$native" run "$example" --report "$scratch/native.html" >"$scratch/native.txt" 2>&1 ||
  { cat "$scratch/native.txt" >&2; exit 1; }
"$@" run "$example" --report "$scratch/windows.html" >"$scratch/windows.txt" 2>&1 ||
  { cat "$scratch/windows.txt" >&2; exit 1; }
page_data "$scratch/native.html" >"$scratch/native.json"
page_data "$scratch/windows.html" >"$scratch/windows.json"
if [ ! -s "$scratch/native.json" ] || [ ! -s "$scratch/windows.json" ]; then
  echo "a page without page data: $(wc -c <"$scratch/native.json") and $(wc -c <"$scratch/windows.json") bytes" >&2
  exit 1
fi
if ! diff -u "$scratch/native.json" "$scratch/windows.json" >"$scratch/difference.txt"; then
  echo "the Windows page's data differs from the native one's:" >&2
  head -n 80 "$scratch/difference.txt" >&2
  exit 1
fi
echo "the same page data natively and under wine ($(wc -c <"$scratch/native.json") bytes of JSON)"
