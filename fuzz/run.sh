#!/bin/bash
# Runs every built fuzz target for SECONDS on a working copy of its seeds, several at once, and
# fails if any of them found a crash, a leak or a slow input.
# Usage: fuzz/run.sh BUILD_DIR SECONDS [JOBS [TARGET...]]
#   BUILD_DIR  the tree `make fuzz` configured (build/fuzz); targets are BUILD_DIR/fuzz/fuzz_*
#   TARGET     only these targets (names without "fuzz_"); every target when none is given
# Each target's corpus grows in BUILD_DIR/corpus/<name>/ across runs; what it finds goes to
# BUILD_DIR/artifacts/<name>/ and its output to BUILD_DIR/logs/<name>.log.
set -euo pipefail
build=${1:?usage: run.sh BUILD_DIR SECONDS [JOBS]}
seconds=${2:?usage: run.sh BUILD_DIR SECONDS [JOBS]}
jobs=${3:-$(nproc)}
shift $(($# < 3 ? $# : 3))
seeds=$(cd "$(dirname "$0")" && pwd)/seeds

targets=()
if [ $# -gt 0 ]; then
  for name in "$@"; do
    [ -x "$build/fuzz/fuzz_$name" ] || { echo "no fuzz target $name in $build/fuzz" >&2; exit 1; }
    targets+=("$name")
  done
else
  for bin in "$build"/fuzz/fuzz_*; do
    [ -x "$bin" ] && [ -f "$bin" ] && targets+=("${bin##*/fuzz_}")
  done
fi
[ ${#targets[@]} -gt 0 ] || { echo "no fuzz targets in $build/fuzz" >&2; exit 1; }

for name in "${targets[@]}"; do
  mkdir -p "$build/corpus/$name" "$build/artifacts/$name" "$build/logs"
  if [ -d "$seeds/$name" ]; then
    cp -n "$seeds/$name"/* "$build/corpus/$name/" 2>/dev/null || true
  fi
done

# One fuzz target per job: libFuzzer exits non-zero on a crash, a leak or an input slower than
# -timeout, and leaves the input in the artifacts folder.
fuzz_one() {
  local build=$1 seconds=$2 name=$3
  if "$build/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
       -print_final_stats=1 -artifact_prefix="$build/artifacts/$name/" \
       "$build/corpus/$name" >"$build/logs/$name.log" 2>&1; then
    echo "fuzz_$name: ok, $(grep -o 'stat::number_of_executed_units: *[0-9]*' \
      "$build/logs/$name.log" | grep -o '[0-9]*$') runs in ${seconds}s"
  else
    echo "fuzz_$name: FAILED (log $build/logs/$name.log)"
    grep -E '^(==[0-9]+==ERROR|SUMMARY|artifact_prefix|Test unit written)' \
      "$build/logs/$name.log" | head -8 | sed 's/^/  /'
    return 1
  fi
}
export -f fuzz_one

echo "fuzzing ${#targets[@]} targets for ${seconds}s each, $jobs at a time"
printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'fuzz_one "$@"' _ "$build" "$seconds" {}
