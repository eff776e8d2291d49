#!/usr/bin/env python3
"""Draws the product's logo glyph (a map pin whose head holds a desk) and writes the icons.

Standard library only. Run from anywhere; outputs land beside this file:
  tray-signed-in.png     44 x 44, black glyph on transparent
  tray-signed-out.png    1024 x 1024, white glyph with a filled circle at the upper right
  window-256.rgba        256 x 256 raw RGBA, black pixels, glyph in alpha (default window icon)
  hicolor/NxN/com.quillora.client.png   N = 32, 128, 256 (256 is window-256.rgba as PNG)
"""
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))

# Shape in unit coordinates, y down.
HEAD = (0.5, 0.39, 0.31)          # pin head: centre x, y, radius
TIP = (0.5, 0.95)                 # pin point
TOP = (0.30, 0.31, 0.70, 0.385)   # desk top: x0, y0, x1, y1
LEG_W = 0.07
LEG_Y1 = 0.56
BADGE = (0.83, 0.17, 0.15)        # signed-out circle: x, y, radius
BADGE_GAP = 0.05


def sd_circle(x, y, cx, cy, r):
    return math.hypot(x - cx, y - cy) - r


def sd_box(x, y, x0, y0, x1, y1):
    cx, cy = (x0 + x1) / 2, (y0 + y1) / 2
    hx, hy = (x1 - x0) / 2, (y1 - y0) / 2
    dx, dy = abs(x - cx) - hx, abs(y - cy) - hy
    outside = math.hypot(max(dx, 0.0), max(dy, 0.0))
    return outside + min(max(dx, dy), 0.0)


def _tangent_points():
    cx, cy, r = HEAD
    tx, ty = TIP
    d = math.hypot(tx - cx, ty - cy)
    base = math.atan2(ty - cy, tx - cx)
    off = math.acos(r / d)
    return [(cx + r * math.cos(base + s * off), cy + r * math.sin(base + s * off)) for s in (-1, 1)]


TANGENTS = _tangent_points()


def sd_segment(x, y, ax, ay, bx, by):
    px, py, vx, vy = x - ax, y - ay, bx - ax, by - ay
    h = max(0.0, min(1.0, (px * vx + py * vy) / (vx * vx + vy * vy)))
    return math.hypot(px - vx * h, py - vy * h)


def sd_triangle(x, y, pts):
    d = min(sd_segment(x, y, *pts[i], *pts[(i + 1) % 3]) for i in range(3))
    signs = []
    for i in range(3):
        ax, ay = pts[i]
        bx, by = pts[(i + 1) % 3]
        signs.append((bx - ax) * (y - ay) - (by - ay) * (x - ax) > 0)
    inside = all(signs) or not any(signs)
    return -d if inside else d


def sd_desk(x, y):
    x0, y0, x1, y1 = TOP
    top = sd_box(x, y, x0, y0, x1, y1)
    left = sd_box(x, y, x0 + 0.03, y1, x0 + 0.03 + LEG_W, LEG_Y1)
    right = sd_box(x, y, x1 - 0.03 - LEG_W, y1, x1 - 0.03, LEG_Y1)
    return min(top, left, right)


def sd_glyph(x, y):
    pin = min(sd_circle(x, y, *HEAD), sd_triangle(x, y, [TANGENTS[0], TIP, TANGENTS[1]]))
    return max(pin, -sd_desk(x, y))


def sd_signed_out(x, y):
    badge = sd_circle(x, y, *BADGE)
    gap = badge - BADGE_GAP
    return min(max(sd_glyph(x, y), -gap), badge)


def render(size, sdf, rgb):
    """RGBA bytes; alpha from the signed distance, one pixel of anti-aliasing."""
    out = bytearray()
    r, g, b = rgb
    for j in range(size):
        y = (j + 0.5) / size
        for i in range(size):
            x = (i + 0.5) / size
            a = max(0.0, min(1.0, 0.5 - sdf(x, y) * size))
            out += bytes((r, g, b, int(round(a * 255))))
    return bytes(out)


def png(size, rgba):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    stride = size * 4
    raw = b"".join(b"\x00" + rgba[row * stride:(row + 1) * stride] for row in range(size))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def write(relative, data):
    path = os.path.join(HERE, relative)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def main():
    black, white = (0, 0, 0), (255, 255, 255)
    write("tray-signed-in.png", png(44, render(44, sd_glyph, black)))
    write("tray-signed-out.png", png(1024, render(1024, sd_signed_out, white)))
    window = render(256, sd_glyph, black)
    write("window-256.rgba", window)
    write("hicolor/256x256/com.quillora.client.png", png(256, window))
    for size in (32, 128):
        write(f"hicolor/{size}x{size}/com.quillora.client.png", png(size, render(size, sd_glyph, black)))


if __name__ == "__main__":
    main()
