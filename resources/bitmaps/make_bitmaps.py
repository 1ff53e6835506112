#!/usr/bin/env python3
"""Draws the program's own resource bitmaps as PNG files (run from this folder).

title.png   480 x 43  the default title image of a project's pages
glyphs.png   46 x 64  the Boolean point's buttons: tick, cross and NA at x 0, 15
                      and 30, one row of 16 pixels per state (none, tick, cross, NA)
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


# 4 x 5 pixel letters for the NA button.
LETTERS = {
    "N": ["1..1", "11.1", "1.11", "1..1", "1..1"],
    "A": [".11.", "1..1", "1111", "1..1", "1..1"],
}


def symbol(button, u, v):
    """True where the symbol of button (0 tick, 1 cross, 2 NA) covers pixel (u, v)
    of the 14 x 14 inside of a button."""
    if button == 0:
        # A short stroke down to the bottom, then a long one up to the right.
        if 2 <= u <= 5:
            return abs(v - (6 + u)) <= 1
        if 5 <= u <= 11:
            return abs(v - (11 - (u - 5))) <= 1
        return False
    if button == 1:
        return 3 <= u <= 10 and 3 <= v <= 10 and (abs(u - v) <= 0 or abs(u + v - 13) <= 0
                                                   or abs(u - v) == 1 or abs(u + v - 13) == 1)
    for k, letter in enumerate("NA"):
        lx, ly = u - (2 + 5 * k), v - 4
        if 0 <= lx < 4 and 0 <= ly < 5 and LETTERS[letter][ly][lx] == "1":
            return True
    return False


def glyphs(x, y):
    # Four rows of 16 pixels, one per state: no value, tick chosen, cross chosen,
    # NA chosen. Each row holds the tick, cross and NA buttons, 16 pixels wide at
    # x 0, 15 and 30, so that neighbours share their border column.
    state, v = divmod(y, 16)
    button = min(x // 15, 2)
    u = x - 15 * button
    black, white = (0, 0, 0), (255, 255, 255)
    pale, blue, grey = (255, 255, 230), (100, 100, 255), (96, 96, 96)
    if u in (0, 15) or v in (0, 15):
        return black
    chosen = state == button + 1
    if symbol(button, u - 1, v - 1):
        return white if chosen else grey
    return blue if chosen else pale


png("title.png", 480, 43, title)
png("glyphs.png", 46, 64, glyphs)
