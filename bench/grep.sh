#!/bin/bash
# The grep tool against GNU grep -rn on a copy of /usr/include (made once under $TMPDIR and
# doubled until it holds at least 100 MB): a rare and a common literal, a case-folded literal,
# a regular expression with a literal inside and one without. GNU grep runs with LC_ALL=C (its
# fastest byte mode) and in the UTF-8 locale; both write to /dev/null, the tool searches every
# file (limit 10^9) and keeps its usual 50KB result.
# Usage: bench/grep.sh [path/to/vesk]  (uses bench_grep beside it)
set -euo pipefail
build=$(dirname "${1:-build/release/vesk}")
bench="$build/bench_grep"
[ -x "$bench" ] || { echo "bench/grep.sh: $bench not built"; exit 0; }
command -v grep >/dev/null || { echo "bench/grep.sh: no grep"; exit 0; }

tree="${VESK_BENCH_GREP_TREE:-${TMPDIR:-/tmp}/vesk-bench-grep-include}"
if [ ! -e "$tree/.complete" ]; then
  rm -rf "$tree"
  mkdir -p "$tree"
  cp -r /usr/include "$tree/copy1"
  n=1
  while [ "$(du -sm "$tree" | cut -f1)" -lt 100 ]; do
    n=$((n + 1)); cp -r "$tree/copy1" "$tree/copy$n"
  done
  touch "$tree/.complete"
fi
echo "tree: $tree ($(du -sh "$tree" | cut -f1), $(find "$tree" -type f | wc -l) files)"

best() { # best wall time in ms of five runs
  local b=999999
  for _ in 1 2 3 4 5; do
    local s=$(date +%s%N); "$@" >/dev/null 2>&1 || true; local e=$(date +%s%N)
    local ms=$(( (e - s) / 1000000 )); [ $ms -lt $b ] && b=$ms
  done
  echo $b
}

grep -rn zzzz_warm_the_cache "$tree" >/dev/null || true

declare -A gnu_c gnu_utf8
cases=(LiteralRare LiteralCommon LiteralIgnoreCase RegexWithLiteral RegexNoLiteral)
args_LiteralRare=(-rnF PTHREAD_MUTEX_INITIALIZER)
args_LiteralCommon=(-rnF uint32_t)
args_LiteralIgnoreCase=(-rniF pthread_mutex_initializer)
args_RegexWithLiteral=(-rnE '^#define [A-Z_]+ 0x')
args_RegexNoLiteral=(-rnE '[0-9]+[a-z]+[0-9]+[xyz]')
for c in "${cases[@]}"; do
  declare -n a="args_$c"
  gnu_c[$c]=$(LC_ALL=C best grep "${a[@]}" "$tree")
  gnu_utf8[$c]=$(LC_ALL=C.UTF-8 best grep "${a[@]}" "$tree")
done

json=$(VESK_BENCH_GREP_TREE="$tree" "$bench" --benchmark_format=json --benchmark_min_time=1 2>/dev/null)
printf '%-20s %12s %14s %12s\n' case "grep C (ms)" "grep UTF-8 (ms)" "vesk (ms)"
for c in "${cases[@]}"; do
  ours=$(python3 -c 'import json,sys
d=json.loads(sys.stdin.read())
print("%.0f" % next(b["real_time"] for b in d["benchmarks"] if b["name"].startswith("BM_Grep'"$c"'")))' <<<"$json")
  printf '%-20s %12s %14s %12s\n' "$c" "${gnu_c[$c]}" "${gnu_utf8[$c]}" "$ours"
done
