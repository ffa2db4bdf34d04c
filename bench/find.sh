#!/bin/bash
# The find and ls tools against GNU find and GNU ls on one generated tree of 200,000 files in
# 20,000 folders (node_modules and .git among them), warm cache, best of the benchmark's runs
# against the best of three runs of the reference. Then the peak memory of a find whose results
# (150,000 paths, about 4 MB of text) far exceed what the tool returns.
# Usage: bench/find.sh [path/to/vesk]  (uses bench_find beside it)
set -euo pipefail
build=$(dirname "${1:-build/release/vesk}")
bench="$(cd "$build" && pwd)/bench_find"
[ -x "$bench" ] || { echo "bench/find.sh: $bench not built"; exit 0; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export VESK_FIND_TREE="$tmp/tree"

# Builds the tree, then runs the tool benchmarks.
"$bench" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true 2>&1 |
  grep -E '^(BM_|Benchmark|-)' | grep -v -E '_(stddev|cv)' || true

best() { # best wall time in ms of three runs of the command
  local b=999999
  for _ in 1 2 3; do
    local s=$(date +%s%N); "$@" >/dev/null 2>&1; local e=$(date +%s%N)
    local ms=$(( (e - s) / 1000000 )); [ $ms -lt $b ] && b=$ms
  done
  echo $b
}
skip=(-not -path '*/node_modules/*' -not -path '*/.git/*' -not -path '*/target/*'
      -not -path '*/dist/*' -not -path '*/.zig-cache/*' -not -path '*/build/*'
      -not -path '*/vendor/*')
cd "$VESK_FIND_TREE"
echo "GNU find -name '*.md' with the skip list (ms):   $(best find . -type f -name '*.md' "${skip[@]}")"
echo "GNU find -path 'src/*/m3/*.ts' with the list (ms): $(best find . -type f -path './src/*/m3/*.ts' "${skip[@]}")"
echo "GNU find everything with the skip list (ms):     $(best find . -type f "${skip[@]}")"
echo "GNU ls -A -p src, C order, process included (ms): $(best env LC_ALL=C ls -A -p src)"

if [ -x /usr/bin/time ]; then
  kb=$(/usr/bin/time -f %M "$bench" --benchmark_filter=BM_FindEverything 2>&1 >/dev/null | tail -1)
  base=$(/usr/bin/time -f %M "$bench" --benchmark_filter=BM_LsNodeModules 2>&1 >/dev/null | tail -1)
  echo "peak RSS, find of every file (KB):                $kb (ls of node_modules: $base)"
fi
