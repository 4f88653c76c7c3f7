#!/usr/bin/env python3
"""Draws the application icon (a five-pin DMX connector on a rounded tile) as PNG and ICO files."""
import math
import struct
import sys
import zlib
from pathlib import Path

BACKGROUND = (22, 54, 92)
RING = (236, 240, 245)
PIN = (255, 184, 28)
SUPERSAMPLE = 3


def coverage(x, y, size):
    """Colour of one sample point, or None outside the tile. Coordinates run 0..1."""
    radius = 0.18
    dx = max(radius - x, 0, x - (1 - radius))
    dy = max(radius - y, 0, y - (1 - radius))
    if dx * dx + dy * dy > radius * radius:
        return None
    cx, cy = x - 0.5, y - 0.5
    distance = math.hypot(cx, cy)
    if 0.30 <= distance <= 0.37:
        return RING
    # Five pins as on a DMX512 XLR socket: four on a circle, one in the middle.
    pins = [(0, 0)] + [(0.17 * math.cos(a), 0.17 * math.sin(a))
                       for a in (math.radians(d) for d in (-150, -30, 30, 150))]
    for px, py in pins:
        if math.hypot(cx - px, cy - py) <= 0.055:
            return PIN
    if 0.22 <= cy <= 0.30 and abs(cx) <= 0.06:
        return RING  # the latch notch
    return BACKGROUND


def render(size):
    rows = []
    for j in range(size):
        row = bytearray([0])
        for i in range(size):
            r = g = b = a = 0
            for sj in range(SUPERSAMPLE):
                for si in range(SUPERSAMPLE):
                    colour = coverage((i + (si + 0.5) / SUPERSAMPLE) / size,
                                      (j + (sj + 0.5) / SUPERSAMPLE) / size, size)
                    if colour:
                        r += colour[0]; g += colour[1]; b += colour[2]; a += 255
            n = SUPERSAMPLE * SUPERSAMPLE
            alpha = a // n
            if alpha:
                scale = 255 / a
                row += bytes([round(r * scale), round(g * scale), round(b * scale), alpha])
            else:
                row += bytes(4)
        rows.append(bytes(row))
    return rows


def png(size):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    raw = b"".join(render(size))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def ico(images):
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = len(header) + 16 * len(images)
    entries, data = b"", b""
    for size, image in images:
        entries += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(image), offset + len(data))
        data += image
    return header + entries + data


def main():
    out = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent / "resources")
    big = png(256)
    (out / "orvelan.png").write_bytes(big)
    (out / "orvelan.ico").write_bytes(ico([(256, big), (48, png(48)), (32, png(32)), (16, png(16))]))


if __name__ == "__main__":
    main()
