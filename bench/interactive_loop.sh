#!/usr/bin/env bash
# The interactive loop at idle and while an answer streams (bench/interactive_loop.py).
# Usage: bench/interactive_loop.sh [path/to/vesk]
exec python3 "$(dirname "$0")/interactive_loop.py" "$@"
