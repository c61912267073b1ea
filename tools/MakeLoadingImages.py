#!/usr/bin/env python3
"""Draws the images of the default GDI loading screen into
Resources/LoadingScreen, and with "--launcher <file>" the launcher's own
loading picture (a ring around the percentage); run once, the PNG files are
kept in the tree."""
import math
import os
import struct
import sys
import zlib


def write_png(path, width, height, pixel):
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        for x in range(width):
            r, g, b, a = pixel(x, y)
            rows += bytes((max(0, min(255, int(r))), max(0, min(255, int(g))),
                           max(0, min(255, int(b))), max(0, min(255, int(a)))))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
                  chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b""))


def background(x, y):
    # A night-blue field lit from the upper middle, with a faint horizon.
    w, h = 800, 500
    dx, dy = (x - w / 2) / w, (y - h * 0.3) / h
    light = max(0.0, 1.0 - math.sqrt(dx * dx * 1.6 + dy * dy * 2.2))
    r, g, b = 18 + 40 * light, 28 + 70 * light, 52 + 120 * light
    if abs(y - h * 0.62) < 1.5:
        r, g, b = r + 40, g + 60, b + 80
    if y > h * 0.62:
        fade = (y - h * 0.62) / (h * 0.38)
        r, g, b = r * (1 - 0.5 * fade), g * (1 - 0.5 * fade), b * (1 - 0.4 * fade)
    return r, g, b, 255


def bar(height, top, bottom):
    def pixel(x, y):
        t = y / (height - 1)
        return (top[0] + (bottom[0] - top[0]) * t, top[1] + (bottom[1] - top[1]) * t,
                top[2] + (bottom[2] - top[2]) * t, 255)
    return pixel


def cap(width, height, fill, left):
    def pixel(x, y):
        # A half-round end.
        cx = width - 0.5 if left else -0.5
        cy = (height - 1) / 2
        d = math.hypot((x - cx) / width, (y - cy) / (height / 2))
        alpha = 255 if d <= 1.0 else 0
        r, g, b, _ = fill(x, y)
        return r, g, b, alpha
    return pixel


def marker(size):
    def pixel(x, y):
        c = (size - 1) / 2
        d = math.hypot(x - c, y - c) / (size / 2)
        glow = max(0.0, 1.0 - d)
        return 255, 255, 230, 255 * min(1.0, glow * 1.8)
    return pixel


def ring(size):
    def pixel(x, y):
        dx = x + 0.5 - size / 2.0
        dy = y + 0.5 - size / 2.0
        distance = math.hypot(dx, dy)
        outer = size / 2.0 - 2
        inner = outer - 8
        if distance > outer or distance < inner:
            return 0, 0, 0, 0
        # Brighter along the turn, as a spinner's trail.
        turn = (math.atan2(dy, dx) + math.pi) / (2 * math.pi)
        return 60 + 140 * turn, 140 + 90 * turn, 255, 255
    return pixel


def main():
    if len(sys.argv) > 2 and sys.argv[1] == "--launcher":
        write_png(sys.argv[2], 96, 96, ring(96))
        return
    folder = sys.argv[1] if len(sys.argv) > 1 else "Resources/LoadingScreen"
    os.makedirs(folder, exist_ok=True)
    write_png(os.path.join(folder, "bg.png"), 800, 500, background)
    upper = bar(8, (120, 200, 255), (40, 110, 200))
    write_png(os.path.join(folder, "track.png"), 16, 8, upper)
    write_png(os.path.join(folder, "left.png"), 4, 8, cap(4, 8, upper, True))
    write_png(os.path.join(folder, "right.png"), 4, 8, cap(4, 8, upper, False))
    lower = bar(14, (255, 214, 110), (200, 120, 20))
    write_png(os.path.join(folder, "btrack.png"), 16, 14, lower)
    write_png(os.path.join(folder, "bleft.png"), 7, 14, cap(7, 14, lower, True))
    write_png(os.path.join(folder, "bright.png"), 7, 14, cap(7, 14, lower, False))
    write_png(os.path.join(folder, "front.png"), 18, 18, marker(18))


if __name__ == "__main__":
    main()
