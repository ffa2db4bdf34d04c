#!/bin/bash
# The first system-prompt assembly of a fresh process (see bench/system_prompt.cpp), over ten
# processes: best and median. Target: under 20 ms.
# Usage: bench/system_prompt.sh [path/to/vesk]  (uses bench_system_prompt beside it)
set -euo pipefail
build=$(dirname "${1:-build/release/vesk}")
bench="$build/bench_system_prompt"
[ -x "$bench" ] || { echo "bench/system_prompt.sh: $bench not built"; exit 0; }

times=()
for _ in $(seq 10); do
  times+=("$("$bench" --benchmark_filter=BM_FirstAssembly --benchmark_format=csv 2>/dev/null |
    awk -F, '/BM_FirstAssembly/ { print $3 }')")
done
sorted=$(printf '%s\n' "${times[@]}" | sort -g)
echo "first assembly in a fresh process, ms: best $(echo "$sorted" | head -1)," \
     "median $(echo "$sorted" | sed -n 5p)"
