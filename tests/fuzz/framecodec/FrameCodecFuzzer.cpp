// The frame codec on bytes from a peer nobody trusts, without a socket. The
// first input byte picks the codec's state: before the login (bit 7 clear), or
// after it (bit 7) over protocol 1 (bit 2 clear) or protocol 2 with the options
// of bits 0 and 1 (compression, encryption under a fixed key); the rest is
// what arrived. Every frame it gives back is framed again by a second codec
// in the same state and must come back from a third as it was.
#include "exchange/wireless/FrameCodec.h"

#include <cstring>

namespace {

const BYTE kKey[32] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                       17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

void Start(CFrameCodec& c, uint8_t mode) {
    if (mode & 0x80) c.StartSession((mode & 4) != 0, (mode & 1) != 0, (mode & 2) ? kKey : nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t mode = data[0];
    CFrameCodec codec, again, back;
    Start(codec, mode);
    Start(again, mode);
    Start(back, mode);
    CByteBuffer in;
    in.Append(data + 1, size - 1);
    CByteBuffer out;
    for (;;) {
        CFrameCodec::Frame f;
        if (codec.Decode(in, &f) != CFrameCodec::Decoded::Frame) break;
        if (f.size == 0 || f.size > in.Used()) __builtin_trap();
        // Protocol-2 types are one byte on the wire.
        const uint32_t type = codec.IsProtocol2() ? (f.type & 0xFF) : f.type;
        out.Reset();
        // (Deflated again, a payload may come out larger than the limit allows.)
        if (again.Encode(type, f.payload, f.length, out) == CFrameCodec::Encoded::Ok &&
            out.Used() <= 4 + size_t(CFrameCodec::kMaxFrame2)) {
            CFrameCodec::Frame g;
            if (back.Decode(out, &g) != CFrameCodec::Decoded::Frame || g.type != type ||
                g.length != f.length || (g.length && std::memcmp(g.payload, f.payload, g.length)))
                __builtin_trap();
        }
        in.Consume(f.size);
    }
    return 0;
}
