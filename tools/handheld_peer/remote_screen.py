"""The handheld's side of the remote screen view, for the desktop's tests and
for trying the Periscope window by hand.

Written from the packet layout alone, apart from the desktop's decoder.

Packets (integers little-endian):
  61 D  u8 1, u8 compression        start sending frames
  62 D  none                        stop sending them
  63 D  none                        a frame was decoded: the next may go
  64 D  u8 kind; kinds 1, 2 (key down, up): u16 virtual-key code;
        kinds 3, 4, 5 (left button down, move, up): u16 x, u16 y scaled to
        0..65535 from the image's left and top edges
  65 H  none: the view ended; any byte: remote assistance is disabled
  66 H  full frame: u8 version 1, u8 format, u16 width, u16 height,
        u16 block size, pixel runs over the whole image
  67 H  changed rectangles, each u8 x, u8 y, u8 width, u8 height in blocks
        (y from the bottom), then the runs over the rectangle; the next
        rectangle follows the run that fills it, without an end of data
  68 H  u8 remote assistance active

Pixel runs (row 0 is the bottom row of the screen):
  format 1  u16 colour 0RRRRRGGGGGBBBBB, u8 count; count 0 ends the data
  format 2  u16 RRRRGGGGBBBBcccc; count c 0: a u8 count follows (0 ends)
  format 3  u8 iiiicccc, i a palette index; count 0: a u8 count follows

The test picture, 240 x 320 seen from the top: the 16 standard colours as
vertical bars 15 pixels wide over the top half, a white ground with black
lines every 20 pixels below. A tap or a drag paints the block under it red
and sends that block as a changed rectangle once the last frame was
acknowledged. Every packet the desktop sends is printed (and appended to
--screen-log): START, STOP, ACK, KEY DOWN/UP 0x.., TAP DOWN/MOVE/UP x y.
"""

import struct

START, STOP, ACK, INPUT, ENDED, FULL, DELTA, ASSIST = 61, 62, 63, 64, 65, 66, 67, 68
KEEP_ALIVE = 1

WIDTH, HEIGHT, BLOCK = 240, 320, 16

PALETTE = [
    (0, 0, 0), (0, 0, 128), (0, 128, 0), (0, 128, 128),
    (128, 0, 0), (128, 0, 128), (128, 128, 0), (192, 192, 192),
    (128, 128, 128), (0, 0, 255), (0, 255, 0), (0, 255, 255),
    (255, 0, 0), (255, 0, 255), (255, 255, 0), (255, 255, 255),
]
RED = (255, 0, 0)


def add_arguments(ap):
    ap.add_argument("--remote-screen", action="store_true",
                    help="after the login, serve the remote screen view")
    ap.add_argument("--screen-format", type=int, default=0,
                    help="pixel format 1-3 (default: the desktop's compression value)")
    ap.add_argument("--screen-once", action="store_true",
                    help="end after the desktop stops the first view")
    ap.add_argument("--assist", action="store_true",
                    help="report remote assistance as requested (packet 68)")
    ap.add_argument("--assist-disabled", action="store_true",
                    help="answer a start with 'remote assistance is disabled'")
    ap.add_argument("--end-after", type=int, default=0,
                    help="end the view (packet 65) after this many acknowledged frames")
    ap.add_argument("--screen-log", default="",
                    help="append what the desktop sends to this file")


def test_picture():
    """Rows from the top of the screen, each a list of (r, g, b)."""
    rows = []
    for y in range(HEIGHT):
        if y < HEIGHT // 2:
            rows.append([PALETTE[x // 15] for x in range(WIDTH)])
        else:
            rows.append([(0, 0, 0) if x % 20 == 0 or y % 20 == 0 else (255, 255, 255)
                         for x in range(WIDTH)])
    return rows


def nearest_index(rgb):
    return min(range(16), key=lambda i: sum((a - b) ** 2 for a, b in zip(PALETTE[i], rgb)))


def colour_code(fmt, rgb):
    r, g, b = rgb
    if fmt == 1:
        return (r >> 3) << 10 | (g >> 3) << 5 | b >> 3
    if fmt == 2:
        return (r >> 4) << 8 | (g >> 4) << 4 | b >> 4
    return nearest_index(rgb)


def run_bytes(fmt, code, count):
    if fmt == 1:
        return struct.pack("<HB", code, count)
    if fmt == 2:
        if count < 16:
            return struct.pack("<H", code << 4 | count)
        return struct.pack("<HB", code << 4, count)
    if count < 16:
        return struct.pack("<B", code << 4 | count)
    return struct.pack("<BB", code << 4, count)


def end_bytes(fmt):
    return b"\0\0\0" if fmt in (1, 2) else b"\0\0"


def encode_runs(fmt, pixels):
    codes = [colour_code(fmt, p) for p in pixels]
    out = bytearray()
    i = 0
    while i < len(codes):
        n = 1
        while i + n < len(codes) and n < 255 and codes[i + n] == codes[i]:
            n += 1
        out += run_bytes(fmt, codes[i], n)
        i += n
    return bytes(out)


class Screen:
    def __init__(self):
        self.rows = test_picture()  # from the top

    def bottom_up(self, y):
        """Row y counted from the bottom."""
        return self.rows[HEIGHT - 1 - y]

    def full_frame(self, fmt):
        pixels = [p for y in range(HEIGHT) for p in self.bottom_up(y)]
        head = struct.pack("<BBHHH", 1, fmt, WIDTH, HEIGHT, BLOCK)
        return head + encode_runs(fmt, pixels) + end_bytes(fmt)

    def delta_frame(self, fmt, blocks):
        """Rectangles of one block each; blocks are (bx, by) with by from the bottom.
        The runs fill each rectangle exactly: an end of data after one would be
        read as the head of the next."""
        out = bytearray()
        for bx, by in sorted(blocks):
            out += struct.pack("<BBBB", bx, by, 1, 1)
            pixels = [p for y in range(by * BLOCK, (by + 1) * BLOCK)
                      for p in self.bottom_up(y)[bx * BLOCK:(bx + 1) * BLOCK]]
            out += encode_runs(fmt, pixels)
        return bytes(out)

    def paint_block(self, px, py):
        """Paints the block under pixel (px, py) (py from the top) red; its (bx, by)."""
        bx, top = px // BLOCK, py // BLOCK * BLOCK
        for y in range(top, top + BLOCK):
            for x in range(bx * BLOCK, (bx + 1) * BLOCK):
                self.rows[y][x] = RED
        return bx, (HEIGHT - 1 - py) // BLOCK


def scaled_to_pixel(v, size):
    """The pixel a scaled coordinate names (the desktop truncates; this rounds)."""
    return min(size - 1, (v * size + 32768) // 65536)


def serve(link, args):
    log = open(args.screen_log, "a") if args.screen_log else None

    def record(line):
        print(line, flush=True)
        if log:
            log.write(line + "\n")
            log.flush()

    screen = Screen()
    fmt = 2
    viewing = False
    waiting = False  # a frame is out and not yet acknowledged
    dirty = set()
    acknowledged = 0
    if args.assist:
        link.send(ASSIST, b"\x01")
    try:
        while True:
            ptype, payload = link.receive()
            if ptype == START:
                compression = payload[1] if len(payload) > 1 else 2
                record("START compression=%d" % compression)
                if args.assist_disabled:
                    link.send(ENDED, b"\x01")
                    continue
                fmt = args.screen_format or (compression if compression in (1, 2, 3) else 2)
                viewing, waiting, dirty = True, True, set()
                link.send(FULL, screen.full_frame(fmt))
            elif ptype == STOP:
                record("STOP")
                viewing = False
                if args.screen_once:
                    return
            elif ptype == ACK:
                record("ACK")
                waiting = False
                acknowledged += 1
                if args.end_after and acknowledged >= args.end_after:
                    link.send(ENDED)
                    record("ENDED")
                    viewing = False
                    if args.screen_once:
                        return
                elif viewing and dirty:
                    link.send(DELTA, screen.delta_frame(fmt, dirty))
                    dirty, waiting = set(), True
            elif ptype == INPUT:
                kind = payload[0]
                if kind in (1, 2):
                    (vk,) = struct.unpack("<H", payload[1:3])
                    record("KEY %s 0x%02X" % ("DOWN" if kind == 1 else "UP", vk))
                elif kind in (3, 4, 5):
                    sx, sy = struct.unpack("<HH", payload[1:5])
                    px, py = scaled_to_pixel(sx, WIDTH), scaled_to_pixel(sy, HEIGHT)
                    record("TAP %s %d %d" % ({3: "DOWN", 4: "MOVE", 5: "UP"}[kind], px, py))
                    if kind in (3, 4):
                        dirty.add(screen.paint_block(px, py))
                        if viewing and not waiting:
                            link.send(DELTA, screen.delta_frame(fmt, dirty))
                            dirty, waiting = set(), True
                else:
                    record("INPUT kind %d" % kind)
            elif ptype != KEEP_ALIVE:
                record("PACKET %d (%d bytes)" % (ptype, len(payload)))
    finally:
        if log:
            log.close()
