#!/usr/bin/env python3
"""Prints the colours inside boxes of a PNG image, for the tests that look at
a screenshot. Only the standard library: zlib for the image data, struct for
the chunks.

    png_colours.py IMAGE X0,Y0,X1,Y1 [X0,Y0,X1,Y1 ...]

For each box (pixels X0 <= x < X1, Y0 <= y < Y1) one line: its colours as
RRGGBB:COUNT, the most frequent first. A box written down:RRGGBB:X0,Y0,X1,Y1
gives instead, for each column of pixels from X0 on, how many runs of pixels
of that colour (within 2 in each channel) the column holds from Y0 down to Y1;
across:RRGGBB:X0,Y0,X1,Y1 the same for each row of pixels, from X0 across to
X1. Reads 8-bit greyscale, RGB and RGBA images without interlacing, as
browsers write them.
"""
import struct
import sys
import zlib
from collections import Counter

CHANNELS = {0: 1, 2: 3, 4: 2, 6: 4}  # colour type: samples per pixel


def read_png(path):
    with open(path, 'rb') as f:
        data = f.read()
    if data[:8] != b'\x89PNG\r\n\x1a\n':
        sys.exit(f'{path}: not a PNG image')
    at, idat = 8, b''
    while at < len(data):
        length, kind = struct.unpack('>I4s', data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b'IHDR':
            width, height, depth, colour, _, _, interlace = struct.unpack('>IIBBBBB', body)
        elif kind == b'IDAT':
            idat += body
        at += 12 + length
    if depth != 8 or colour not in CHANNELS or interlace:
        sys.exit(f'{path}: only 8-bit, non-interlaced greyscale, RGB or RGBA images are read')
    return width, height, CHANNELS[colour], unfilter(zlib.decompress(idat), width, height, CHANNELS[colour])


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def unfilter(raw, width, height, bpp):
    stride = width * bpp
    rows, previous, at = [], bytearray(stride), 0
    for _ in range(height):
        kind, line = raw[at], bytearray(raw[at + 1:at + 1 + stride])
        at += 1 + stride
        for i in range(stride):
            left = line[i - bpp] if i >= bpp else 0
            up = previous[i]
            upper_left = previous[i - bpp] if i >= bpp else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                line[i] = (line[i] + paeth(left, up, upper_left)) & 0xFF
        rows.append(line)
        previous = line
    return rows


def runs(rows, bpp, direction, colour, x0, y0, x1, y1):
    """The runs of `colour` in each column (down) or row (across) of a box."""
    def near(x, y):
        pixel = rows[y][x * bpp:x * bpp + bpp]
        rgb = pixel[:3] if bpp >= 3 else bytes([pixel[0]] * 3)
        return all(abs(a - b) <= 2 for a, b in zip(rgb, colour))
    lines = ([[(x, y) for y in range(y0, y1)] for x in range(x0, x1)] if direction == 'down'
             else [[(x, y) for x in range(x0, x1)] for y in range(y0, y1)])
    counts = []
    for line in lines:
        inside = [near(x, y) for x, y in line]
        counts.append(sum(1 for at, now in enumerate(inside) if now and (at == 0 or not inside[at - 1])))
    return counts


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    width, height, bpp, rows = read_png(sys.argv[1])
    for box in sys.argv[2:]:
        direction, colour, corners = box.split(':') if ':' in box else (None, None, box)
        x0, y0, x1, y1 = (int(n) for n in corners.split(','))
        if not (0 <= x0 < x1 <= width and 0 <= y0 < y1 <= height):
            sys.exit(f'box {box} is not inside the image of {width}x{height}')
        if direction:
            print(' '.join(str(n) for n in runs(rows, bpp, direction, bytes.fromhex(colour), x0, y0, x1, y1)))
            continue
        counts = Counter()
        for y in range(y0, y1):
            for x in range(x0, x1):
                pixel = rows[y][x * bpp:x * bpp + bpp]
                rgb = pixel[:3] if bpp >= 3 else bytes([pixel[0]] * 3)
                counts[bytes(rgb).hex().upper()] += 1
        print(' '.join(f'{colour}:{count}' for colour, count in counts.most_common()))


if __name__ == '__main__':
    main()
