#!/usr/bin/env python3
"""Draws QelPad's skin pictures as Windows bitmaps (and the tray icon as PNG) into a folder.

Every picture is ours: simple shapes on the key colour 0x00FF00 (pure green), so that the
windows cut from them are not plain rectangles. Usage: draw_skin.py OUTPUT_FOLDER
"""
import math
import os
import struct
import sys
import zlib

KEY = (0, 255, 0)


def bmp(path, width, height, pixel, depth=24):
    """pixel(x, y) -> (r, g, b), y = 0 the top row; rows are stored bottom first."""
    bpp = depth // 8
    stride = (width * bpp + 3) & ~3
    rows = []
    for y in range(height - 1, -1, -1):
        row = bytearray()
        for x in range(width):
            r, g, b = pixel(x, y)
            row += bytes((b, g, r)) + (b"\xff" if bpp == 4 else b"")
        row += b"\0" * (stride - len(row))
        rows.append(bytes(row))
    data = b"".join(rows)
    header = struct.pack("<2sIHHI", b"BM", 54 + len(data), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, depth, 0, len(data), 2835, 2835, 0, 0)
    with open(path, "wb") as f:
        f.write(header + info + data)


def png(path, width, height, pixel):
    raw = b"".join(b"\0" + b"".join(bytes(pixel(x, y)) for x in range(width)) for y in range(height))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def rounded_panel(width, height, radius, fill, border):
    """A rounded rectangle with a darker border and a soft vertical shade, key colour outside."""
    def pixel(x, y):
        cx = min(max(x, radius), width - 1 - radius)
        cy = min(max(y, radius), height - 1 - radius)
        d = math.hypot(x - cx, y - cy)
        if d > radius:
            return KEY
        if d > radius - 2 or x < 2 or y < 2 or x > width - 3 or y > height - 3:
            return border
        shade = 1.0 - 0.25 * y / height
        return tuple(int(c * shade) for c in fill)
    return pixel


def disc(size, fill, mark):
    """A disc on the key colour with a mark drawn by mark(u, v) for u, v in [-1, 1]."""
    def pixel(x, y):
        u = (x + 0.5) / size * 2 - 1
        v = (y + 0.5) / size * 2 - 1
        if u * u + v * v > 0.95:
            return KEY
        return (255, 255, 255) if mark(u, v) else fill
    return pixel


def tick(u, v):
    return abs(v - (0.6 * u + 0.15)) < 0.14 and -0.05 < u < 0.6 or abs(v + (u + 0.1)) < 0.14 and -0.5 < u < 0.0


def cross(u, v):
    return (abs(u - v) < 0.16 or abs(u + v) < 0.16) and abs(u) < 0.55


def ring(u, v):
    return 0.25 < u * u + v * v < 0.4


def arrow(u, v):
    return abs(u) < 0.12 and -0.55 < v < 0.3 or v >= 0.2 and abs(u) < (0.55 - v) and v < 0.55


def triangle(size):
    def pixel(x, y):
        u = (x + 0.5) / size
        v = (y + 0.5) / size
        if v < 0.1 or v > 0.92 or abs(u - 0.5) > (v - 0.1) * 0.6:
            return KEY
        if abs(u - 0.5) < 0.06 and (0.35 < v < 0.7 or 0.76 < v < 0.84):
            return (0, 0, 0)
        return (250, 200, 20)
    return pixel


def about(width, height):
    base = rounded_panel(width, height, 30, (40, 70, 160), (15, 25, 70))

    def pixel(x, y):
        c = base(x, y)
        if c == KEY:
            return c
        # A stylised drive: a body and its plug.
        if 40 <= x < 150 and 50 <= y < 110:
            return (220, 220, 230) if not (44 <= x < 146 and 54 <= y < 106) else (120, 160, 230)
        if 150 <= x < 180 and 65 <= y < 95:
            return (200, 200, 200)
        if 200 <= x < 330 and y in range(60, 64) or 200 <= x < 300 and y in range(80, 84):
            return (255, 255, 255)
        return c
    return pixel


def prompt(width, height):
    def pixel(x, y):
        u = (x - width / 2) / (width / 2)
        v = (y - height / 2) / (height / 2)
        if u * u + v * v > 0.9:
            return KEY
        if arrow(u * 1.4, v * 1.4):
            return (255, 255, 255)
        return (30, 120, 220)
    return pixel


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    blue, navy = (60, 110, 200), (20, 40, 90)
    bmp(f"{out}/139.bmp", 360, 300, rounded_panel(360, 300, 24, blue, navy))
    bmp(f"{out}/147.bmp", 320, 130, rounded_panel(320, 130, 18, blue, navy))
    bmp(f"{out}/153.bmp", 360, 160, about(360, 160))
    bmp(f"{out}/137.bmp", 360, 300, prompt(360, 300), depth=32)
    bmp(f"{out}/136.bmp", 40, 40, disc(40, (40, 160, 60), tick))
    bmp(f"{out}/138.bmp", 20, 20, disc(20, (200, 50, 50), cross))
    bmp(f"{out}/160.bmp", 32, 32, disc(32, (40, 160, 60), tick))
    bmp(f"{out}/161.bmp", 32, 32, disc(32, (200, 50, 50), cross))
    bmp(f"{out}/158.bmp", 32, 32, triangle(32))
    bmp(f"{out}/159.bmp", 32, 32, disc(32, (40, 110, 210), ring))
    bmp(f"{out}/168.bmp", 32, 32, disc(32, (230, 170, 40), lambda u, v: abs(v) < 0.12 and abs(u) < 0.5 or abs(u) < 0.12 and abs(v) < 0.5))
    bmp(f"{out}/169.bmp", 32, 32, disc(32, (120, 60, 180), lambda u, v: u > -0.3 and abs(v) < (0.5 - u) * 0.7 and u < 0.5))
    # 151: the lock settings' font button, a letter "A" on a disc.
    bmp(f"{out}/151.bmp", 32, 32, disc(32, (90, 90, 200), lambda u, v: abs(abs(u) - (v + 0.5) * 0.45) < 0.12 and -0.55 < v < 0.5 or abs(v - 0.1) < 0.08 and abs(u) < 0.3))
    # 155 and 156: File Encryption's Encrypt File (a closed padlock) and Decrypt File (an open one).
    body = lambda u, v: abs(u) < 0.32 and -0.02 < v < 0.42
    for name, lift in ((155, 0.0), (156, 0.18)):
        bmp(f"{out}/{name}.bmp", 40, 40, disc(40, (40, 140, 120), lambda u, v, lift=lift: body(u, v) or
            (abs(((u - lift) ** 2 + (v + 0.02) ** 2) ** 0.5 - 0.22) < 0.07 and v < -0.02)))
    icon = disc(32, (30, 120, 220), arrow)
    png(f"{out}/icon128.png", 32, 32, lambda x, y: (0, 0, 0, 0) if icon(x, y) == KEY else icon(x, y) + (255,))
    # Folder and mail synchronisation: the list's larger picture, the folder buttons (a folder
    # shape), the start button (two arrows) and the two mail directions.
    folder = lambda u, v: -0.45 < u < 0.45 and -0.25 < v < 0.35 or -0.45 < u < -0.05 and -0.38 < v <= -0.25
    bmp(f"{out}/189.bmp", 580, 410, rounded_panel(580, 410, 24, blue, navy))
    bmp(f"{out}/186.bmp", 32, 32, disc(32, (40, 160, 60), folder))
    bmp(f"{out}/187.bmp", 32, 32, disc(32, (230, 170, 40), folder))
    bmp(f"{out}/192.bmp", 48, 48, disc(48, (40, 110, 210), lambda u, v: abs(abs(v) - 0.25) < 0.08 and abs(u) < 0.5))
    bmp(f"{out}/199.bmp", 60, 60, disc(60, (40, 160, 60), arrow))
    bmp(f"{out}/200.bmp", 60, 60, disc(60, (230, 170, 40), lambda u, v: arrow(u, -v)))
    bmp(f"{out}/142.bmp", 20, 20, disc(20, (200, 50, 50), cross))
    # The panel: a lavender bar with rounded ends, its feature-menu button (a drive), Hidden (a bar)
    # and Eject (a triangle over a bar).
    bmp(f"{out}/131.bmp", 220, 70, rounded_panel(220, 70, 16, (150, 150, 255), (60, 60, 150)))
    bmp(f"{out}/132.bmp", 48, 48, disc(48, (40, 110, 210), lambda u, v: abs(u) < 0.3 and -0.5 < v < 0.45
                                       and not (abs(u) < 0.18 and -0.38 < v < 0.1)))
    bmp(f"{out}/134.bmp", 24, 24, disc(24, (90, 90, 200), lambda u, v: abs(u) < 0.5 and abs(v - 0.15) < 0.14))
    bmp(f"{out}/133.bmp", 24, 24, disc(24, (200, 90, 40), lambda u, v: -0.5 < v < 0.05 and abs(u) < (v + 0.5)
                                       or abs(u) < 0.5 and 0.2 < v < 0.4))
    # The login dialog's Disk Partition (a disc cut into two shares) and New Password (a key).
    bmp(f"{out}/150.bmp", 40, 40, disc(40, (40, 110, 210), lambda u, v: u * u + v * v < 0.3 and not (u > 0 and v < 0)
                                       or abs(u) < 0.05 and -0.55 < v < 0 or abs(v) < 0.05 and 0 < u < 0.55))
    bmp(f"{out}/141.bmp", 40, 40, disc(40, (230, 170, 40), lambda u, v: (u + 0.25) ** 2 + v * v < 0.06
                                       or -0.1 < u < 0.55 and abs(v) < 0.07 or 0.3 < u < 0.55 and 0 < v < 0.22))


if __name__ == "__main__":
    main()
