#!/usr/bin/env bash
# Start-up cost: `vesk --version` and `vesk --help` against /bin/true, wall time and peak memory
# over repeated runs. Target for --version: under 3 ms wall and under 6 MB peak RSS.
# Usage: bench/startup.sh [path/to/vesk] [runs]
set -euo pipefail
VESK=${1:-build/release/vesk}
RUNS=${2:-200}
[ -x "$VESK" ] || { echo "startup bench: no binary at $VESK (make release)" >&2; exit 1; }

# The harness built beside the binary spawns it directly and reads the child's own peak memory;
# the shell loop below is the fallback, and its figures include the cost of bash's fork.
HARNESS=$(dirname "$VESK")/bench_startup
if [ -x "$HARNESS" ]; then
    exec "$HARNESS" "$VESK" "$RUNS"
fi
echo "startup bench: no $HARNESS; timing with a shell loop (fork cost included)" >&2

# A private home and agent directory so the runs read nothing of the user's.
SANDBOX=$(mktemp -d)
trap 'rm -rf "$SANDBOX"' EXIT
export HOME="$SANDBOX" MIVO_CODING_AGENT_DIR="$SANDBOX/agent"

measure() {
    local label=$1; shift
    local start end
    start=$(date +%s%N)
    for ((i = 0; i < RUNS; i++)); do "$@" >/dev/null 2>&1 || true; done
    end=$(date +%s%N)
    local wall_us=$(( (end - start) / RUNS / 1000 ))
    local rss="n/a"
    if [ -x /usr/bin/time ]; then
        local max=0 kb
        for ((i = 0; i < 20; i++)); do
            /usr/bin/time -f %M -o "$SANDBOX/rss" "$@" >/dev/null 2>&1 || true
            kb=$(tail -1 "$SANDBOX/rss")
            [ "$kb" -gt "$max" ] && max=$kb
        done
        rss="${max} KB"
    fi
    printf '%-16s wall %4d.%03d ms   peak RSS %s\n' "$label" $((wall_us / 1000)) $((wall_us % 1000)) "$rss"
}

echo "startup ($RUNS runs each)"
measure "/bin/true" /bin/true
measure "vesk --version" "$VESK" --version
measure "vesk --help" "$VESK" --help
