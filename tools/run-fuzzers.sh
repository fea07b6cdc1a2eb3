#!/usr/bin/env bash
# Runs every fuzz program of a VORN_FUZZ build at once, each for SECONDS.
#   run-fuzzers.sh BUILD_DIR SECONDS
# Each grows its working corpus BUILD_DIR/fuzz-corpus/<target> from the seeds
# in fuzz/corpus/<target> and the findings kept in fuzz/regressions/<target>,
# with the words of fuzz/dict/<target>.dict.
# An input that crashes, leaks, trips a sanitizer or breaks a property is
# written to BUILD_DIR/fuzz-findings/<target>-crash-<hash>; copy it into
# fuzz/regressions/<target>/ and it is replayed by every `make test`.
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:?build folder}
seconds=${2:?seconds per target}
# Every fuzz program the build made (fuzz/CMakeLists.txt lists the targets).
targets=()
for program in "$build"/fuzz/fuzz_*; do
  [ -x "$program" ] && targets+=("${program##*/fuzz_}")
done
[ ${#targets[@]} -gt 0 ] || { echo "no fuzz programs in $build/fuzz" >&2; exit 1; }

mkdir -p "$build/fuzz-findings" "$build/fuzz-logs"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:symbolize=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
pids=()
for t in "${targets[@]}"; do
  mkdir -p "$build/fuzz-corpus/$t"
  dirs=("$build/fuzz-corpus/$t" "fuzz/corpus/$t")
  [ -d "fuzz/regressions/$t" ] && dirs+=("fuzz/regressions/$t")
  # Inputs up to 64 KB, model files up to 1 MB; 2 GB of memory and 10 s per
  # input before it counts as a finding.
  max_len=65536
  [ "$t" = model_file ] && max_len=1048576
  "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -max_len=$max_len -rss_limit_mb=2048 \
    -timeout=10 -dict="fuzz/dict/$t.dict" -print_final_stats=1 \
    -artifact_prefix="$build/fuzz-findings/$t-" "${dirs[@]}" \
    > "$build/fuzz-logs/$t.log" 2>&1 &
  pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  if wait "${pids[$i]}"; then
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$build/fuzz-logs/$t.log" | grep -o '[0-9]*$')
    echo "fuzz_$t: ok (${runs:-?} runs in ${seconds} s)"
  else
    failed=1
    echo "fuzz_$t: FAILED, log $build/fuzz-logs/$t.log:"
    grep -E 'ERROR|fuzz property failed|Test unit written|SUMMARY' "$build/fuzz-logs/$t.log" | head -20
  fi
done
exit $failed
