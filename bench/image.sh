#!/bin/bash
# The image pipeline against reference tools on one 4000x3000 photo-like JPEG (4:2:0, made by
# cjpeg): decoding against djpeg, and the whole fit against ImageMagick's resize where installed.
# Usage: bench/image.sh [path/to/vesk]  (uses bench_image beside it)
set -euo pipefail
build=$(dirname "${1:-build/release/vesk}")
bench="$build/bench_image"
[ -x "$bench" ] || { echo "bench/image.sh: $bench not built"; exit 0; }
command -v cjpeg >/dev/null && command -v djpeg >/dev/null || { echo "bench/image.sh: no cjpeg/djpeg"; exit 0; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

python3 - "$tmp/photo.ppm" <<'PY'
import math, random, sys
w, h = 4000, 3000
random.seed(1)
rows = []
for y in range(h):
    row = bytearray()
    for x in range(w):
        g = random.randint(-8, 7)
        row += bytes((max(0, min(255, int(120 + 90 * math.sin(x / 37) + g))),
                      max(0, min(255, int(110 + 80 * math.cos(y / 23) + g))),
                      max(0, min(255, int(128 + 60 * math.sin((x + y) / 51) + g)))))
    rows.append(bytes(row))
open(sys.argv[1], "wb").write(b"P6\n%d %d\n255\n" % (w, h) + b"".join(rows))
PY
cjpeg -quality 90 -outfile "$tmp/photo.jpg" "$tmp/photo.ppm"

best() { # best wall time in ms of three runs of the command
  local b=999999
  for _ in 1 2 3; do
    local s=$(date +%s%N); "$@" >/dev/null 2>&1; local e=$(date +%s%N)
    local ms=$(( (e - s) / 1000000 )); [ $ms -lt $b ] && b=$ms
  done
  echo $b
}
echo "djpeg decode (ms):            $(best djpeg -outfile /dev/null "$tmp/photo.jpg")"
if command -v convert >/dev/null && convert -version 2>/dev/null | grep -q ImageMagick; then
  echo "convert -resize 2000x2000 (ms): $(best convert "$tmp/photo.jpg" -filter Lanczos -resize 2000x2000 -quality 80 "$tmp/out.jpg")"
else
  echo "convert: ImageMagick not installed, skipped"
fi
VESK_BENCH_JPEG="$tmp/photo.jpg" "$bench" --benchmark_filter='DecodeJpeg|FitJpeg' \
  --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
