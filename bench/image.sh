#!/bin/bash
# The image pipeline against reference tools on one 4000x3000 photo-like JPEG (4:2:0, made by
# cjpeg): decoding against djpeg, and the whole fit against ImageMagick's resize where installed
# (one thread, since the fit's target is for one core). The same picture as PNG is measured too.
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

# Best of five runs: wall time and CPU time (user + system) in ms.
best() {
  local wall=999999 cpu=999999 t
  for _ in 1 2 3 4 5; do
    t=$( { TIMEFORMAT='%R %U %S'; time "$@" >/dev/null 2>&1; } 2>&1 )
    read -r w u s <<<"$t"
    w=$(awk -v w="$w" 'BEGIN{printf "%d", w*1000}')
    c=$(awk -v u="$u" -v s="$s" 'BEGIN{printf "%d", (u+s)*1000}')
    [ "$w" -lt "$wall" ] && wall=$w
    [ "$c" -lt "$cpu" ] && cpu=$c
  done
  echo "$wall $cpu"
}
read -r djpeg_wall djpeg_cpu <<<"$(best djpeg -outfile /dev/null "$tmp/photo.jpg")"
echo "djpeg decode:                      wall $djpeg_wall ms, cpu $djpeg_cpu ms"
# A stand-in named convert may come first on PATH: take the first that is ImageMagick.
magick=
for c in $(type -ap convert); do
  if "$c" -version 2>/dev/null | head -1 | grep -q '^Version: ImageMagick'; then magick=$c; break; fi
done
if [ -n "$magick" ]; then
  read -r im_wall im_cpu <<<"$(MAGICK_THREAD_LIMIT=1 best "$magick" "$tmp/photo.jpg" -filter Lanczos \
    -resize 2000x2000 -quality 80 "$tmp/out.jpg")"
  echo "convert -resize 2000x2000 (1 thread): wall $im_wall ms, cpu $im_cpu ms"
else
  echo "convert: ImageMagick not installed, skipped"
fi
VESK_BENCH_JPEG="$tmp/photo.jpg" "$bench" --benchmark_filter='Decode|Fit' \
  --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  --benchmark_out="$tmp/bench.json" --benchmark_out_format=json
python3 - "$tmp/bench.json" "$djpeg_cpu" <<'PY'
import json, sys
runs = {b["name"]: b for b in json.load(open(sys.argv[1]))["benchmarks"]}
djpeg = float(sys.argv[2])
def ms(name):
    b = runs.get(name)
    return b and b["cpu_time"] * {"ms": 1, "us": 1e-3, "ns": 1e-6, "s": 1e3}[b["time_unit"]]
dec, fit = ms("BM_DecodeJpeg_median"), ms("BM_FitJpeg_median")
def peak_of(kind):
    return next((b for n, b in runs.items() if n.startswith(f"BM_Fit{kind}PeakMemory") and
                 n.endswith("_median")), None)
peak, png_peak = peak_of("Jpeg"), peak_of("Png")
if dec and djpeg > 0:
    print(f"decode: {dec:.0f} ms cpu = {dec / djpeg:.2f}x djpeg (target: at most 2x)")
if fit:
    print(f"fit of the 12 MP JPEG: {fit:.0f} ms cpu (target: under 1000 ms)")
if peak:
    print(f"fit peak memory: {peak['peak_MiB']:.1f} MiB (target: under {peak['target_MiB']:.1f} MiB)")
png_dec, png_fit = ms("BM_DecodePng_median"), ms("BM_FitPng_median")
if png_dec and png_fit and png_peak:
    print(f"12 MP PNG: decode {png_dec:.0f} ms cpu, fit {png_fit:.0f} ms cpu, "
          f"fit peak {png_peak['peak_MiB']:.1f} MiB")
PY
