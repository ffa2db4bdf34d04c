#!/bin/sh
# Runs one fuzz target once on each of its seeds, without fuzzing: how the test suite checks that
# every target still holds on its own seeds. Each seed is handed over as a file, so libFuzzer only
# reads them and writes nothing beside them; a target without seeds runs on the empty input.
# Usage: fuzz/run_seeds.sh TARGET SEEDS_DIR WORK_DIR
#   WORK_DIR  receives what the target leaves: the input that failed, the empty input
set -eu
target=$1
seeds=$2
work=$3
rm -rf "$work"
mkdir -p "$work"
set --
if [ -d "$seeds" ]; then
  for seed in "$seeds"/*; do
    [ -f "$seed" ] && set -- "$@" "$seed"
  done
fi
if [ $# -eq 0 ]; then
  : >"$work/empty"
  set -- "$work/empty"
fi
exec "$target" -timeout=60 -rss_limit_mb=2048 -artifact_prefix="$work/" "$@"
