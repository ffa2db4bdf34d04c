#!/bin/bash
# Remakes the two CMYK JPEG files the decoder tests compare with djpeg: one picture of saturated
# colour patches over a gradient, written by ImageMagick as Adobe YCCK (transform 2), and the
# same CMYK pixels written by Pillow as plain Adobe CMYK (transform 0). Needs imagemagick and
# python3-pil; the tests themselves need neither.
set -euo pipefail
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
/usr/bin/python3 - "$tmp/p.ppm" <<'PY'
import math, sys
w, h = 48, 32
patches = [(20, 40, 220), (220, 30, 30), (30, 200, 60), (240, 220, 40)]
out = bytearray()
for y in range(h):
    for x in range(w):
        if y < 16:
            out += bytes(patches[x // 12])
        else:
            out += bytes((int(255 * x / (w - 1)), int(128 + 100 * math.sin(x / 5.0)),
                          int(255 * (y - 16) / 15)))
open(sys.argv[1], "wb").write(b"P6\n%d %d\n255\n" % (w, h) + bytes(out))
PY
convert "$tmp/p.ppm" -colorspace CMYK -quality 92 ycck.jpg
convert "$tmp/p.ppm" -colorspace CMYK "$tmp/c.tif"
/usr/bin/python3 -c "from PIL import Image; Image.open('$tmp/c.tif').save('adobe_cmyk.jpg', quality=92)"
