#!/usr/bin/env python3
"""A handheld for testing the desktop's wireless link.

Written from the protocol's description alone, apart from the desktop's code,
so that a misreading of the protocol does not hide in both ends. Speaks both
framings, zlib compression and AES-256-CBC encryption of protocol-2 frames.

Frames, integers little-endian:
  protocol 1:  "ORDL", u32 type, u32 length n, n payload bytes
  protocol 2:  u32 body length n, n body bytes
    plain body      u8 type, payload
    encrypted body  AES-256-CBC of: u8 pad count c, u8 type, payload, c bytes;
                    n = smallest multiple of 16 >= payload + 2; the chain of
                    each direction runs on from frame to frame
    compressed      payload = this direction's one deflate stream, level 9,
                    Z_SYNC_FLUSH after each packet

After the login, the packets of projects, sessions and telegrams, in this
order as asked for (name and id: --project NAME --project-id ID):
  --new-unit-id U        packet 5: the handheld takes another Unit ID
  --project-status REV   packet 11, prints the answer 12
  --request-project      packet 13, prints the answer 14 (its status and size)
  --upload N             N sessions (records written here, below) as packet 21,
                         each answer 22 checked: the name, id and, for status 0,
                         the GUID echoed; --expect-upload-status S
  --telegram             packet 41 with a telegram record
  --push                 packet 32, then every session 23 the desktop sends is
                         acknowledged with 24 until none comes
Records, integers little-endian, strings as 1-byte-character archive strings
(a length byte below 255, else FF and a u16, then the characters):
  session   u32 version 4, GUID (u32, u16, u16, 8 bytes), u32 0, Unit ID,
            two SYSTEMTIMEs (8 x u16: year, month, weekday, day, hour, minute,
            second, ms), value map mode 0: u16 count, then key string and
            VARIANT pairs (here VT_BSTR: u16 8, u32 byte length, UTF-16LE)
  telegram  Unit ID string, value map mode 0

Run by the desktop's tests:
  handheld_peer.py --port P --unit U --password PW [--protocol 1|2]
                   [--compress] [--no-flags] [--expect-status S]
                   [--expect-encryption 0|1] [--echo 1,2048,...] [--pings N]
                   [packet options above]
                   [--remote-screen ...] (the remote screen view: remote_screen.py)
Prints one line per step and "OK" at the end; exit code 0 on success.
"""

import argparse
import hashlib
import os
import socket
import struct
import sys
import zlib

import remote_screen

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

MAGIC = b"ORDL"

PING, PONG, HELLO, LOGIN_RESULT, CHALLENGE, PROOF = 0, 1, 2, 3, 6, 7
NEW_UNIT_ID = 5
PROJECT_STATUS, PROJECT_STATUS_ANSWER, PROJECT_REQUEST, PROJECT_TRANSFER = 11, 12, 13, 14
SESSION_UPLOAD, UPLOAD_RESULT, SESSION_TO_HANDHELD, SESSION_TAKEN = 21, 22, 23, 24
PUSH_REQUEST = 32
TELEGRAM_TO_DESKTOP, TELEGRAM_TO_HANDHELD = 41, 42
VT_BSTR = 8


class ProtocolError(Exception):
    pass


def wide_string(text):
    units = text.encode("utf-16-le")
    n = len(units) // 2
    if n < 0xFF:
        prefix = struct.pack("<B", n)
    elif n < 0xFFFF:
        prefix = struct.pack("<BH", 0xFF, n)
    else:
        prefix = struct.pack("<BHI", 0xFF, 0xFFFF, n)
    return prefix + units


def handheld_text(text):
    """The handheld holds its texts in Windows-1252: what it cannot hold is '?'."""
    return text.encode("cp1252", errors="replace").decode("cp1252")


def archive_string(text):
    raw = handheld_text(text).encode("cp1252")
    if len(raw) < 0xFF:
        return struct.pack("<B", len(raw)) + raw
    return struct.pack("<BH", 0xFF, len(raw)) + raw


def value_map(values):
    out = struct.pack("<H", len(values))
    for key, text in values:
        units = text.encode("utf-16-le")
        out += archive_string(key) + struct.pack("<HI", VT_BSTR, len(units)) + units
    return out


def system_time():
    import time
    t = time.gmtime()
    return struct.pack("<8H", t.tm_year, t.tm_mon, (t.tm_wday + 1) % 7, t.tm_mday,
                       t.tm_hour, t.tm_min, t.tm_sec, 0)


def session_record(guid, unit, values):
    """guid: 16 bytes in the Windows structure's order."""
    return (struct.pack("<I", 4) + guid + struct.pack("<I", 0) + archive_string(unit)
            + system_time() + system_time() + value_map(values))


def telegram_record(unit, values):
    return archive_string(unit) + value_map(values)


def guid_text(g):
    d1, d2, d3 = struct.unpack("<IHH", g[:8])
    return "{%08X-%04X-%04X-%s-%s}" % (d1, d2, d3, g[8:10].hex().upper(), g[10:].hex().upper())


def read_wide(payload, at):
    n = payload[at]
    at += 1
    if n == 0xFF:
        (n,) = struct.unpack("<H", payload[at:at + 2])
        at += 2
        if n == 0xFFFF:
            (n,) = struct.unpack("<I", payload[at:at + 4])
            at += 4
    return payload[at:at + 2 * n].decode("utf-16-le"), at + 2 * n


def utf16_digest(text):
    return hashlib.sha1(text.encode("utf-16-le")).digest()


class Link:
    def __init__(self, sock):
        self.sock = sock
        self.rx = bytearray()
        self.protocol2 = False  # protocol-2 framing in force
        self.encryptor = None
        self.decryptor = None
        self.deflater = None
        self.inflater = None

    # -- bytes --
    def _fill(self, count):
        while len(self.rx) < count:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise ProtocolError("desktop closed the connection")
            self.rx += chunk

    def _take(self, count):
        self._fill(count)
        out = bytes(self.rx[:count])
        del self.rx[:count]
        return out

    # -- frames --
    def send(self, ptype, payload=b""):
        if not self.protocol2:
            self.sock.sendall(MAGIC + struct.pack("<II", ptype, len(payload)) + payload)
            return
        if self.deflater:
            payload = self.deflater.compress(payload) + self.deflater.flush(zlib.Z_SYNC_FLUSH)
        if self.encryptor:
            n = (len(payload) + 2 + 15) // 16 * 16
            pad = n - len(payload) - 2
            body = struct.pack("<BB", pad, ptype) + payload + os.urandom(pad)
            assert len(body) == n
            body = self.encryptor.update(body)
        else:
            body = struct.pack("<B", ptype) + payload
        self.sock.sendall(struct.pack("<I", len(body)) + body)

    def receive(self):
        if not self.protocol2:
            head = self._take(12)
            if head[:4] != MAGIC:
                raise ProtocolError("bad magic %r" % head[:4])
            ptype, n = struct.unpack("<II", head[4:])
            return ptype, self._take(n)
        (n,) = struct.unpack("<I", self._take(4))
        if n == 0:
            raise ProtocolError("empty protocol-2 frame")
        body = self._take(n)
        if self.decryptor:
            if n % 16:
                raise ProtocolError("ciphertext of %d bytes" % n)
            body = self.decryptor.update(body)
            pad, ptype = body[0], body[1]
            if pad > 15 or pad + 2 > n:
                raise ProtocolError("pad count %d" % pad)
            payload = body[2:n - pad]
        else:
            ptype, payload = body[0], body[1:]
        if self.inflater:
            payload = self.inflater.decompress(payload)
        return ptype, payload

    def receive_type(self, wanted):
        """The next packet of that type; keep-alives and offers are skipped."""
        while True:
            ptype, payload = self.receive()
            if ptype == wanted:
                return payload
            print("skipped packet %d (%d bytes)" % (ptype, len(payload)))


def login(link, args):
    """Answers the login status; sets the link up for what was agreed."""
    hello = struct.pack("<H", args.protocol) + wide_string(args.unit)
    password = handheld_text(args.password)
    if args.protocol == 1:
        link.send(HELLO, hello + wide_string(password))
        payload = link.receive_type(LOGIN_RESULT)
        (status,) = struct.unpack("<H", payload[:2])
        print("LOGIN status=%d" % status)
        return status

    hello += wide_string(args.version)
    if not args.no_flags:
        hello += struct.pack("<H", 1 if args.compress else 0)
    link.send(HELLO, hello)
    ptype, payload = link.receive()
    if ptype == LOGIN_RESULT:
        (status,) = struct.unpack("<H", payload[:2])
        print("LOGIN status=%d" % status)
        return status
    if ptype != CHALLENGE or len(payload) != 33:
        raise ProtocolError("expected the challenge, got %d (%d bytes)" % (ptype, len(payload)))
    encrypted = payload[0] == 1
    challenge = payload[1:33]
    print("CHALLENGE encrypted=%d" % encrypted)
    if args.expect_encryption is not None and encrypted != bool(args.expect_encryption):
        raise ProtocolError("encryption flag %d" % encrypted)
    if encrypted:
        half = len(password) // 2
        key = (utf16_digest(password[:half])[:16]
               + utf16_digest(password[half:])[:16])
        opener = Cipher(algorithms.AES(key), modes.CBC(bytes(16))).decryptor()
        challenge = opener.update(challenge) + opener.finalize()
        proof = hashlib.sha1(challenge).digest()
    else:
        proof = hashlib.sha1(challenge + utf16_digest(password)).digest()
    link.send(PROOF, proof)
    payload = link.receive_type(LOGIN_RESULT)
    (status,) = struct.unpack("<H", payload[:2])
    if status != 0:
        print("LOGIN status=%d" % status)
        return status
    (compressed,) = struct.unpack("<H", payload[2:4])
    print("LOGIN status=0 compression=%d encrypted=%d" % (compressed, encrypted))
    if compressed and not args.compress:
        raise ProtocolError("compression on without asking")
    # From here on every frame in both directions is a protocol-2 frame.
    link.protocol2 = True
    if encrypted:
        link.encryptor = Cipher(algorithms.AES(challenge), modes.CBC(bytes(16))).encryptor()
        link.decryptor = Cipher(algorithms.AES(challenge), modes.CBC(bytes(16))).decryptor()
    if compressed:
        link.deflater = zlib.compressobj(9)
        link.inflater = zlib.decompressobj()
    return 0


def packets(link, args):
    head = wide_string(args.project) + struct.pack("<I", args.project_id)
    unit = args.unit
    if args.new_unit_id is not None:
        link.send(NEW_UNIT_ID, wide_string(args.new_unit_id))
        unit = args.new_unit_id
        print("UNIT %s" % unit)
    if args.project_status is not None:
        link.send(PROJECT_STATUS, head + struct.pack("<I", args.project_status))
        answer = link.receive_type(PROJECT_STATUS_ANSWER)
        if not answer.startswith(head):
            raise ProtocolError("project status for another project")
        (status,) = struct.unpack("<H", answer[len(head):len(head) + 2])
        rest = answer[len(head) + 2:]
        print("PROJECT-STATUS status=%d%s" % (
            status, " revision=%d" % struct.unpack("<I", rest)[0] if status == 6 else ""))
    if args.request_project:
        link.send(PROJECT_REQUEST, head)
        answer = link.receive_type(PROJECT_TRANSFER)
        if not answer.startswith(head):
            raise ProtocolError("project answer for another project")
        (status,) = struct.unpack("<H", answer[len(head):len(head) + 2])
        print("PROJECT status=%d bytes=%d" % (status, len(answer) - len(head) - 2))
    for i in range(args.upload):
        guid = os.urandom(16)
        record = session_record(guid, unit, [("name", "Answer %d" % i), ("site", "north field")])
        link.send(SESSION_UPLOAD, head + record)
        answer = link.receive_type(UPLOAD_RESULT)
        if not answer.startswith(head):
            raise ProtocolError("upload answer for another project")
        (status,) = struct.unpack("<H", answer[len(head):len(head) + 2])
        if status != args.expect_upload_status:
            raise ProtocolError("upload status %d, expected %d" % (
                status, args.expect_upload_status))
        if status == 0 and answer[len(head) + 2:] != guid:
            raise ProtocolError("upload acknowledged with another GUID")
        print("UPLOAD status=%d %s" % (status, guid_text(guid)))
    if args.telegram:
        link.send(TELEGRAM_TO_DESKTOP, head + telegram_record(unit, [("note", "hello")]))
        print("TELEGRAM")
    if args.push:
        link.send(PUSH_REQUEST, head)
        while True:
            # A ping after each request: its answer comes after the session, if any.
            link.send(PING)
            ptype, payload = link.receive()
            while ptype not in (SESSION_TO_HANDHELD, PONG):
                ptype, payload = link.receive()
            if ptype == PONG:
                break
            name, at = read_wide(payload, 0)
            at += 4
            guid = payload[at + 4:at + 20]  # after the record's version
            print("QUEUED %s for %s" % (guid_text(guid), name))
            link.receive_type(PONG)
            link.send(SESSION_TAKEN, head + struct.pack("<H", 0) + guid)
        print("PUSH done")


def pattern(size, seed):
    """Bytes that compress somewhat, like a form's answers, and differ by seed."""
    words = [b"north ", b"field ", b"17.5 ", b"yes ", b"pump station ", b"%d " % seed]
    out = bytearray()
    i = seed
    while len(out) < size:
        out += words[i % len(words)]
        out.append((i * 131) & 0xFF)
        i = i * 1103515245 + 12345 & 0x7FFFFFFF
    return bytes(out[:size])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--host", default="127.0.0.1")
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--unit", default="Unit1")
    ap.add_argument("--password", default="")
    ap.add_argument("--version", default="9.9.9")
    ap.add_argument("--protocol", type=int, default=2)
    ap.add_argument("--compress", action="store_true")
    ap.add_argument("--no-flags", action="store_true")
    ap.add_argument("--expect-status", type=int, default=0)
    ap.add_argument("--expect-encryption", type=int, default=None)
    ap.add_argument("--echo", default="")
    ap.add_argument("--pings", type=int, default=1)
    ap.add_argument("--project", default="")
    ap.add_argument("--project-id", type=lambda v: int(v, 0), default=0)
    ap.add_argument("--new-unit-id", default=None)
    ap.add_argument("--project-status", type=lambda v: int(v, 0), default=None)
    ap.add_argument("--request-project", action="store_true")
    ap.add_argument("--upload", type=int, default=0)
    ap.add_argument("--expect-upload-status", type=int, default=0)
    ap.add_argument("--telegram", action="store_true")
    ap.add_argument("--push", action="store_true")
    remote_screen.add_arguments(ap)
    args = ap.parse_args()

    sock = socket.create_connection((args.host, args.port), timeout=20)
    link = Link(sock)
    try:
        status = login(link, args)
        if status != args.expect_status:
            raise ProtocolError("login status %d, expected %d" % (status, args.expect_status))
        if status == 0:
            for _ in range(args.pings):
                link.send(PING)
                link.receive_type(PONG)
                print("PONG")
            # Each telegram goes out, the desktop's test handler answers it with
            # the same bytes as packet 42; all are sent before any is read, so
            # several frames travel in one read on both sides.
            sizes = [int(s) for s in args.echo.split(",") if s]
            sent = [pattern(size, i) for i, size in enumerate(sizes)]
            for payload in sent:
                link.send(TELEGRAM_TO_DESKTOP, payload)
            for i, payload in enumerate(sent):
                back = link.receive_type(TELEGRAM_TO_HANDHELD)
                if back != payload:
                    raise ProtocolError("echo %d: %d bytes back, %d sent, differ at %s" % (
                        i, len(back), len(payload),
                        next((k for k, (a, b) in enumerate(zip(back, payload)) if a != b),
                             min(len(back), len(payload)))))
                print("ECHO %d bytes" % len(back))
            packets(link, args)
            if args.remote_screen:
                remote_screen.serve(link, args)
    except (ProtocolError, OSError, zlib.error, struct.error) as e:
        print("FAIL %s" % e)
        return 1
    finally:
        sock.close()
    print("OK")
    return 0


if __name__ == "__main__":
    sys.exit(main())
