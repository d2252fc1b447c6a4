#!/usr/bin/env python3
"""Draws the Launcher's icons (window icon, wizard watermark, trash, progress
chunk) as small PNG files, with nothing but the standard library.

    python3 installer/resources/make_icons.py

writes installer/resources/icons/*.png; the files are kept in the tree.
"""
import math
import os
import struct
import zlib

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "icons")


def write_png(path, width, height, pixel):
    """pixel(x, y) -> (r, g, b, a), 0..255 each."""
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        for x in range(width):
            rows.extend(bytes(max(0, min(255, int(round(c)))) for c in pixel(x, y)))

    def chunk(tag, data):
        body = tag + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(rows), 9))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def mix(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(len(a)))


def coverage(d):
    """Anti-aliased coverage of a point at signed distance d (inside < 0)."""
    return max(0.0, min(1.0, 0.5 - d))


def glasses_distance(x, y, cx, cy, r, bridge):
    """Signed distance to a pair of round rims with a bridge, line width 1/6 r."""
    w = r / 6.0
    d_left = abs(math.hypot(x - (cx - r - bridge / 2), y - cy) - r) - w
    d_right = abs(math.hypot(x - (cx + r + bridge / 2), y - cy) - r) - w
    # the bridge: a short bar between the rims, a little above their centres
    bx = max(abs(x - cx) - bridge / 2 - w, 0.0)
    by = abs(y - (cy - r * 0.25)) - w
    d_bridge = max(bx, by) if bx > 0 else by
    return min(d_left, d_right, d_bridge)


def logo(x, y, size=32):
    c = (size - 1) / 2.0
    d_disc = math.hypot(x - c, y - c) - (size / 2.0 - 0.5)
    base = mix((40, 110, 200, 255), (20, 60, 140, 255), y / (size - 1))
    a = coverage(d_disc)
    d = glasses_distance(x, y, c, c + 1, size * 0.16, size * 0.09)
    g = coverage(d * 2.0)
    col = mix(base, (255, 255, 255, 255), g)
    return (col[0], col[1], col[2], 255 * a)


def watermark(x, y, w=164, h=314):
    top = (30, 80, 160)
    bottom = (150, 200, 240)
    col = mix(top, bottom, y / (h - 1))
    # soft light from the upper left
    glow = max(0.0, 1.0 - math.hypot(x - 20, y - 40) / 220.0)
    col = mix(col, (255, 255, 255), 0.25 * glow)
    d = glasses_distance(x, y, w / 2.0, h * 0.42, 26.0, 14.0)
    col = mix(col, (255, 255, 255), 0.9 * coverage(d))
    return (col[0], col[1], col[2], 255)


def trash(x, y, size=32):
    # lid, handle and a tapered can with three ribs
    body = (90, 100, 115, 255)
    light = (150, 160, 175, 255)
    px, py = x + 0.5, y + 0.5
    inside = False
    shade = body
    if 6 <= py <= 9 and 5 <= px <= 27:
        inside = True; shade = light
    elif 3 <= py < 6 and 12 <= px <= 20 and not (4.5 <= py and 14 <= px <= 18):
        inside = True; shade = light
    else:
        top, bottom = 10, 29
        if top <= py <= bottom:
            t = (py - top) / (bottom - top)
            half = 10 - 2.5 * t
            if abs(px - 16) <= half:
                inside = True
                rib = any(abs(px - (16 + k * half * 0.55)) < 0.9 for k in (-1, 0, 1))
                shade = light if rib and top + 2 <= py <= bottom - 2 else body
    return shade if inside else (0, 0, 0, 0)


def load_bar(x, y, w=10, h=16):
    t = y / (h - 1)
    col = mix((120, 200, 255), (20, 100, 200), t)
    edge = 0.8 if x in (0, w - 1) else 1.0
    return (col[0] * edge, col[1] * edge, col[2] * edge, 255)


if __name__ == "__main__":
    os.makedirs(HERE, exist_ok=True)
    write_png(os.path.join(HERE, "logo32x32.png"), 32, 32, logo)
    write_png(os.path.join(HERE, "watermark.png"), 164, 314, watermark)
    write_png(os.path.join(HERE, "trash.png"), 32, 32, trash)
    write_png(os.path.join(HERE, "loadBar_small.png"), 10, 16, load_bar)
