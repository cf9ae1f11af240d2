#!/usr/bin/env python3
"""Draws the program's icon, a result list with a horseshoe magnet over its corner, at 16, 32 and
48 pixels and writes them as one .ico (32-bit images with alpha). The build uses the committed
tovikbt.ico; run this after changing the drawing:  python3 make_icon.py tovikbt.ico"""
import struct
import sys

SAMPLES = 6  # per pixel and axis: edges come out smooth at every size


def rounded_rect(x0, y0, x1, y1, r):
    def inside(x, y):
        if not (x0 <= x <= x1 and y0 <= y <= y1):
            return False
        cx = min(max(x, x0 + r), x1 - r)
        cy = min(max(y, y0 + r), y1 - r)
        return (x - cx) ** 2 + (y - cy) ** 2 <= r * r
    return inside


def rect(x0, y0, x1, y1):
    return lambda x, y: x0 <= x <= x1 and y0 <= y <= y1


def magnet_body(cx, cy, outer, inner, top):
    """A U: the lower half of a ring and two arms up to `top`."""
    def inside(x, y):
        d2 = (x - cx) ** 2 + (y - cy) ** 2
        if y >= cy:
            return inner * inner <= d2 <= outer * outer
        return top <= y and (cx - outer <= x <= cx - inner or cx + inner <= x <= cx + outer)
    return inside


# Shapes in unit coordinates, painted in order: (test, colour RGBA).
CARD_EDGE = (0x44, 0x55, 0x70, 255)
CARD = (0xF7, 0xF9, 0xFC, 255)
LINE = (0x4A, 0x78, 0xC2, 255)
RED = (0xD6, 0x22, 0x35, 255)
RED_EDGE = (0x8A, 0x10, 0x1E, 255)
STEEL = (0xCF, 0xD4, 0xDA, 255)
STEEL_EDGE = (0x5E, 0x66, 0x70, 255)

M_CX, M_CY, M_OUT, M_IN, M_TOP, TIP = 0.70, 0.66, 0.29, 0.11, 0.34, 0.14
EDGE = 0.045

SHAPES = [
    (rounded_rect(0.04, 0.04, 0.80, 0.92, 0.08), CARD_EDGE),
    (rounded_rect(0.04 + EDGE, 0.04 + EDGE, 0.80 - EDGE, 0.92 - EDGE, 0.05), CARD),
    (rect(0.15, 0.17, 0.66, 0.27), LINE),
    (rect(0.15, 0.36, 0.45, 0.46), LINE),
    (rect(0.15, 0.55, 0.36, 0.65), LINE),
    (magnet_body(M_CX, M_CY, M_OUT, M_IN, M_TOP), RED_EDGE),
    (magnet_body(M_CX, M_CY, M_OUT - EDGE, M_IN + EDGE, M_TOP + EDGE), RED),
    # Steel tips on both arms.
    (rect(M_CX - M_OUT, M_TOP, M_CX - M_IN, M_TOP + TIP), STEEL_EDGE),
    (rect(M_CX + M_IN, M_TOP, M_CX + M_OUT, M_TOP + TIP), STEEL_EDGE),
    (rect(M_CX - M_OUT + EDGE, M_TOP + EDGE, M_CX - M_IN - EDGE, M_TOP + TIP - EDGE / 2), STEEL),
    (rect(M_CX + M_IN + EDGE, M_TOP + EDGE, M_CX + M_OUT - EDGE, M_TOP + TIP - EDGE / 2), STEEL),
]


def render(size):
    """Rows top to bottom of (r, g, b, a), premultiplied while summing, straight at the end."""
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    x = (px + (sx + 0.5) / SAMPLES) / size
                    y = (py + (sy + 0.5) / SAMPLES) / size
                    colour = None
                    for test, c in SHAPES:
                        if test(x, y):
                            colour = c
                    if colour is not None:
                        for i in range(3):
                            acc[i] += colour[i]
                        acc[3] += 1
            n = SAMPLES * SAMPLES
            a = acc[3] / n
            if a == 0:
                row.append((0, 0, 0, 0))
            else:
                row.append(tuple(round(acc[i] / acc[3]) for i in range(3)) + (round(255 * a),))
        rows.append(row)
    return rows


def bmp_entry(size):
    rows = render(size)
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = b"".join(bytes((b, g, r, a)) for row in reversed(rows) for (r, g, b, a) in row)
    mask_stride = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(rows):
        bits = bytearray(mask_stride)
        for x, (_, _, _, a) in enumerate(row):
            if a == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    return header + pixels + bytes(mask)


def main(path):
    sizes = [16, 32, 48]
    images = [bmp_entry(s) for s in sizes]
    out = struct.pack("<HHH", 0, 1, len(sizes))
    offset = 6 + 16 * len(sizes)
    for size, image in zip(sizes, images):
        out += struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    with open(path, "wb") as f:
        f.write(out + b"".join(images))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "tovikbt.ico")
