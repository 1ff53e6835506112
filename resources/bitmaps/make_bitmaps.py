#!/usr/bin/env python3
"""Draws the program's own resource bitmaps as PNG files (run from this folder).

title.png   480 x 43  the default title image of a project's pages
glyphs.png   46 x 64  the Boolean point's glyphs: four rows of 16 pixels, each
                      an unticked box (left, 23 pixels) and a ticked one (right)
"""
import struct
import zlib


def png(path, width, height, pixel):
    rows = b"".join(
        b"\x00" + b"".join(bytes(pixel(x, y)) for x in range(width)) for y in range(height))
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(rows, 9)))
        f.write(chunk(b"IEND", b""))


def title(x, y):
    # A deep blue band fading to the right, with a pale rule along the bottom.
    if y >= 40:
        return (200, 214, 236)
    t = x / 479
    return (int(24 + 40 * t), int(52 + 70 * t), int(120 + 90 * t))


def glyphs(x, y):
    row, cy = divmod(y, 16)
    col, cx = divmod(x, 23)
    white, black, grey = (255, 255, 255), (0, 0, 0), (128, 128, 128)
    box = 3 <= cx <= 15 and 1 <= cy <= 13
    if not box:
        return white
    edge = cx in (3, 15) or cy in (1, 13)
    frame = grey if row % 2 else black  # odd rows: the read-only look
    if edge:
        return frame
    if col == 1:
        # The tick: a short stroke down, then a long one up.
        u, v = cx - 4, cy - 2
        if (u <= 3 and abs(v - (5 + u)) <= 1) or (u >= 3 and abs(v - (8 - (u - 3))) <= 1):
            return frame
    return white


png("title.png", 480, 43, title)
png("glyphs.png", 46, 64, glyphs)
