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

Run by the desktop's tests:
  handheld_peer.py --port P --unit U --password PW [--protocol 1|2]
                   [--compress] [--no-flags] [--expect-status S]
                   [--expect-encryption 0|1] [--echo 1,2048,...] [--pings N]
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
TELEGRAM_TO_DESKTOP, TELEGRAM_TO_HANDHELD = 41, 42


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
