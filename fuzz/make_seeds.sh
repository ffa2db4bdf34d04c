#!/bin/bash
# Makes seed corpora for the fuzz targets: small JPEG files from the reference encoder in every
# layout the decoder handles, and PNG files of every colour type, depth and interlace method, and
# files the decoders must refuse cheaply.
# Usage: fuzz/make_seeds.sh [OUTDIR]   (default fuzz/seeds; creates OUTDIR/jpeg, OUTDIR/png and
# OUTDIR/fit, a few of both for the fitting pipeline)
set -euo pipefail
out=${1:-$(dirname "$0")/seeds}
mkdir -p "$out/jpeg" "$out/png" "$out/fit"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

python3 - "$tmp" "$out/png" <<'PY'
import math, struct, sys, zlib
tmp, pngdir = sys.argv[1], sys.argv[2]
def ppm(path, w, h, grey=False):
    data = bytearray()
    for y in range(h):
        for x in range(w):
            r = int(120 + 100 * math.sin(x / 5.0)); g = int(120 + 100 * math.cos(y / 4.0))
            b = (x * 7 + y * 3) % 256
            data += bytes([r]) if grey else bytes([r, g, b])
    with open(path, "wb") as f:
        f.write(b"%s\n%d %d\n255\n" % (b"P5" if grey else b"P6", w, h) + bytes(data))
ppm(tmp + "/c.ppm", 23, 17); ppm(tmp + "/g.pgm", 19, 13, True)

def chunk(t, d):
    return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d) & 0xffffffff)
adam7 = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]
spp = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}
depths = {0: [1, 2, 4, 8, 16], 2: [8, 16], 3: [1, 2, 4, 8], 4: [8, 16], 6: [8, 16]}
w, h = 11, 7
for ct, ds in depths.items():
    for d in ds:
        for il in (0, 1):
            passes = adam7 if il else [(0, 0, 1, 1)]
            raw = bytearray()
            for (x0, y0, dx, dy) in passes:
                pw = 0 if w <= x0 else (w - x0 + dx - 1) // dx
                ph = 0 if h <= y0 else (h - y0 + dy - 1) // dy
                if not pw or not ph:
                    continue
                for j in range(ph):
                    bits = 0; nbits = 0; row = bytearray([j % 5])
                    for i in range(pw * spp[ct]):
                        v = (i * 5 + j * 3) % (1 << d) if ct != 3 else (i + j) % min(1 << d, 6)
                        bits = (bits << d) | v; nbits += d
                        while nbits >= 8:
                            row.append((bits >> (nbits - 8)) & 255); nbits -= 8
                    if nbits:
                        row.append((bits << (8 - nbits)) & 255)
                    raw += row
            png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, d, ct, 0, 0, il))
            if ct == 3:
                png += chunk(b"PLTE", bytes(range(18))) + chunk(b"tRNS", b"\x00\x80")
            if ct == 0:
                png += chunk(b"tRNS", struct.pack(">H", 1))
            png += chunk(b"IDAT", zlib.compress(bytes(raw))) + chunk(b"IEND", b"")
            open("%s/t%d_d%d_i%d.png" % (pngdir, ct, d, il), "wb").write(png)
PY

n=0
for opts in "-sample 1x1" "-sample 2x1" "-sample 2x2" "-sample 1x2" "-restart 1" "-restart 2B" \
            "-progressive" "-progressive -sample 1x1" "-rgb" "-optimize" "-quality 100" \
            "-progressive -restart 1B"; do
  cjpeg $opts -outfile "$out/jpeg/c$n.jpg" "$tmp/c.ppm"; n=$((n + 1))
done
for opts in "" "-progressive" "-sample 2x2" "-progressive -sample 2x2"; do
  cjpeg -grayscale $opts -outfile "$out/jpeg/g$n.jpg" "$tmp/g.pgm"; n=$((n + 1))
done
jpegtran -progressive -restart 1B -outfile "$out/jpeg/t$n.jpg" "$out/jpeg/c2.jpg"
# Files that declare far more pixels than they hold, which the decoders must refuse before doing
# the work: a JPEG of 32768 x 32768 whose empty scan decodes from the 1-bits past its end, the
# same at 10000 x 10000 with 200 empty progressive scans, and a 1-bit PNG of 32768 x 32768 zeros
# (130 KB of deflate data). And the CMYK files of the decoder tests, YCCK and plain Adobe.
python3 - "$out" <<'PY'
import struct, sys, zlib
out = sys.argv[1]
def seg(marker, body):
    return b"\xff" + bytes([marker]) + struct.pack(">H", len(body) + 2) + body
def empty_scans(w, h, scans, progressive):
    table = b"\x02" + bytes(15) + b"\x00\x00"
    f = b"\xff\xd8" + seg(0xDB, b"\x00" + b"\x01" * 64)
    f += seg(0xC2 if progressive else 0xC0, b"\x08" + struct.pack(">HH", h, w) + b"\x01\x01\x11\x00")
    f += seg(0xC4, b"\x00" + table + b"\x10" + table)
    for i in range(scans):
        ac = progressive and i > 0
        f += seg(0xDA, bytes([1, 1, 0, 1 if ac else 0, 63 if ac or not progressive else 0, 0]))
    return f + b"\xff\xd9"
open(out + "/jpeg/budget_32k.jpg", "wb").write(empty_scans(32768, 32768, 1, False))
open(out + "/jpeg/budget_scans.jpg", "wb").write(empty_scans(10000, 10000, 200, True))
def chunk(t, d):
    return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d) & 0xffffffff)
z = zlib.compressobj(9)
row = bytes(1 + 32768 // 8)
data = b"".join(z.compress(row) for _ in range(32768)) + z.flush()
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 32768, 32768, 1, 0, 0, 0, 0))
open(out + "/png/budget_32k.png", "wb").write(png + chunk(b"IDAT", data) + chunk(b"IEND", b""))
PY
cp "$(dirname "$0")/../tests/image/files/"*.jpg "$out/jpeg/"
# The fitting pipeline is slower per input: a few of each layout are enough to start it.
for f in jpeg/c0.jpg jpeg/c2.jpg jpeg/c6.jpg jpeg/g12.jpg png/t0_d1_i0.png png/t2_d8_i0.png \
         png/t3_d4_i1.png png/t6_d16_i1.png; do
  cp "$out/$f" "$out/fit/"
done
echo "seeds: $(ls "$out/jpeg" | wc -l) jpeg, $(ls "$out/png" | wc -l) png, $(ls "$out/fit" | wc -l) fit"
