// The frame codec on its own, without a socket: the frames of every mode give
// back the packets in order and only once whole, and a frame that breaks the
// rules is refused with the type it names.
#include "exchange/wireless/AesCipher.h"
#include "exchange/wireless/FrameCodec.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<BYTE>;

// Every encrypted codec below and the hand-built cipher share this one 32-byte key, so a body
// encrypted by hand decrypts in a codec started with Encrypted2.
const BYTE kKey[32] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                       17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

// Login stands for a codec on which StartSession has not been called; the digit in the other names
// is the protocol.
enum class Mode { Login, Session1, Plain2, Compressed2, Encrypted2, Both2 };

struct ModeCase {
    const char* name;
    Mode mode;
};

// Both ends of a pair must be started in the same mode before their first frame, or compressed and
// encrypted bytes will not match.
void Start(CFrameCodec& c, Mode m) {
    switch (m) {
    case Mode::Login: break;
    case Mode::Session1: c.StartSession(false, false, nullptr); break;
    case Mode::Plain2: c.StartSession(true, false, nullptr); break;
    case Mode::Compressed2: c.StartSession(true, true, nullptr); break;
    case Mode::Encrypted2: c.StartSession(true, false, kKey); break;
    case Mode::Both2: c.StartSession(true, true, kKey); break;
    }
}

// The buffer is new for each call, so the result is exactly one frame. The codec is not: in
// compressed and encrypted modes each call moves its stream or chain on, so frames must be made in
// the order they are to be decoded.
Bytes Encoded(CFrameCodec& c, uint32_t type, const Bytes& payload) {
    CByteBuffer out;
    EXPECT_EQ(c.Encode(type, payload.data(), payload.size(), out), CFrameCodec::Encoded::Ok);
    return Bytes(out.Data(), out.Data() + out.Used());
}

// Reads little-endian, so {32, 0, 0, 0} gives 32. The caller makes sure that four bytes are there
// from this position.
uint32_t U32(const Bytes& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
           uint32_t(b[at + 3]) << 24;
}

// Builds only the 12-byte header: magic, type, length. No payload follows, so a test can announce
// a huge length without allocating it, and the codec has to judge from the header.
Bytes Frame1(uint32_t type, uint32_t length) {
    Bytes b = {'O', 'R', 'D', 'L'};
    for (uint32_t v : {type, length})
        for (int i = 0; i < 4; ++i) b.push_back(BYTE(v >> (8 * i)));
    return b;
}

// Offers all the bytes in a single call, so More means that the frame announces more than it was
// given.
CFrameCodec::Decoded DecodeOnce(CFrameCodec& c, const Bytes& bytes, CFrameCodec::Frame* f) {
    CByteBuffer in;
    in.Append(bytes.data(), bytes.size());
    return c.Decode(in, f);
}

}  // namespace

// Protocol 1 spends 4 bytes each on magic, type and length. Protocol 2 has a 4-byte length and a
// 1-byte type, and the length counts the type, hence 1 for an empty packet.
TEST(FrameCodec, APingIsTwelveBytesInProtocolOneAndFiveInPlainProtocolTwo) {
    CFrameCodec login;
    EXPECT_EQ(Encoded(login, 0, {}), Bytes({'O', 'R', 'D', 'L', 0, 0, 0, 0, 0, 0, 0, 0}));
    CFrameCodec plain;
    plain.StartSession(true, false, nullptr);
    EXPECT_EQ(Encoded(plain, 0, {}), Bytes({1, 0, 0, 0, 0}));
}

// The sender's and the receiver's codecs are alike: what one frames, the
// other takes back, packet for packet, the chain and the dictionary running
// on from frame to frame; every shorter prefix waits for more bytes.
TEST(FrameCodec, EveryModeGivesThePacketsBackInOrderOnceWhole) {
    const ModeCase cases[] = {
        {"before the login", Mode::Login},  {"protocol 1", Mode::Session1},
        {"plain protocol 2", Mode::Plain2}, {"compressed", Mode::Compressed2},
        {"encrypted", Mode::Encrypted2},    {"compressed and encrypted", Mode::Both2},
    };
    // 14 and 15 bytes lie on either side of a cipher block's edge: with the pad count and the type
    // in front they make 16 and 17 bytes.
    std::vector<std::pair<uint32_t, Bytes>> packets = {
        {21, {}}, {0, Bytes(14, 0x41)}, {41, Bytes(15, 0x42)}, {11, {}}};
    Bytes varied(5000);
    // The shifted term keeps the pattern from simply repeating every 256 bytes.
    for (size_t i = 0; i < varied.size(); ++i) varied[i] = BYTE((i * 7) ^ (i >> 3));
    packets.push_back({13, varied});
    packets.push_back({13, varied});  // the dictionary knows it now
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(c.name);
        CFrameCodec sender, receiver;
        Start(sender, c.mode);
        Start(receiver, c.mode);
        Bytes wire;
        std::vector<size_t> ends;
        for (const auto& [type, payload] : packets) {
            const Bytes frame = Encoded(sender, type, payload);
            if (c.mode == Mode::Encrypted2 && (payload.size() == 14 || payload.size() == 15)) {
                // 14 bytes fill one block with no pad; 15 need a second block.
                EXPECT_EQ(U32(frame, 0), payload.size() == 14 ? 16u : 32u);
            }
            wire.insert(wire.end(), frame.begin(), frame.end());
            // Offset just past this frame. In plain protocol 2 the empty packet ends at 5 and the
            // 14-byte one at 5 + 19 = 24.
            ends.push_back(wire.size());
        }
        EXPECT_EQ(sender.HasDeflateStream(), c.mode == Mode::Compressed2 || c.mode == Mode::Both2);
        CByteBuffer in;
        size_t next = 0;
        // Decode sees the same unfinished frame again after every byte, so an answer of More must
        // leave chain and dictionary untouched. The index next stays valid because the last end
        // equals the wire's size.
        for (size_t fed = 0; fed < wire.size(); ++fed) {
            in.Append(&wire[fed], 1);
            CFrameCodec::Frame f;
            const CFrameCodec::Decoded d = receiver.Decode(in, &f);
            // fed + 1 bytes have gone in so far. With a first end of 5, the bytes 0 to 3 must give
            // More and byte 4 the frame.
            if (fed + 1 < ends[next]) {
                ASSERT_EQ(d, CFrameCodec::Decoded::More) << "at byte " << fed;
                continue;
            }
            ASSERT_EQ(d, CFrameCodec::Decoded::Frame) << "packet " << next;
            EXPECT_EQ(f.type, packets[next].first);
            EXPECT_EQ(Bytes(f.payload, f.payload + f.length), packets[next].second);
            // The size covers the whole frame with its header, which is what Consume must drop for
            // the next frame to start at the front. The payload is compared before that.
            EXPECT_EQ(f.size, ends[next] - (next ? ends[next - 1] : 0));
            in.Consume(f.size);
            ++next;
        }
        EXPECT_EQ(next, packets.size());
        EXPECT_EQ(in.Used(), 0u);
    }
}

// Empty packets go out without a deflate stream, and the stream made later goes on as
// one stream would have: every compressed payload is byte for byte what a single level-9
// zlib stream, flushed after each packet, gives, whichever comes first.
TEST(FrameCodec, EmptyPacketsNeedNoStreamAndTheBytesAreThoseOfOneStream) {
    Bytes varied(3000);
    for (size_t i = 0; i < varied.size(); ++i) varied[i] = BYTE((i * 13) ^ (i >> 2));
    const Bytes word = {'h', 'e', 'l', 'l', 'o', ' ', 'h', 'e', 'l', 'l', 'o'};
    struct Case {
        const char* name;
        std::vector<Bytes> packets;
        size_t streamFrom;  // the first packet after which the codec holds a stream
    };
    // A streamFrom equal to the number of packets, as in the first row, means that no stream is
    // ever made.
    const Case cases[] = {
        {"only empty ones", {{}, {}, {}}, 3},
        {"empty ones first", {{}, {}, word, {}, varied, word}, 2},
        {"a packet first", {word, {}, {}, varied}, 0},
        {"one empty, then a large one twice", {{}, varied, varied, {}}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CFrameCodec codec;
        // Without a key the deflated bytes stand readable behind the 5 header bytes and can be
        // compared directly.
        codec.StartSession(true, true, nullptr);
        z_stream z{};
        // The reference stream lives through all packets of a case, so its dictionary carries over
        // as the codec's must.
        ASSERT_EQ(deflateInit(&z, 9), Z_OK);
        for (size_t i = 0; i < c.packets.size(); ++i) {
            const Bytes& packet = c.packets[i];
            // The extra 16 bytes leave room for what a sync flush adds.
            Bytes expected(deflateBound(&z, uLong(packet.size())) + 16);
            z.next_in = const_cast<Bytef*>(packet.data());
            z.avail_in = uInt(packet.size());
            z.next_out = expected.data();
            z.avail_out = uInt(expected.size());
            const int r = deflate(&z, Z_SYNC_FLUSH);
            // Z_BUF_ERROR is no failure here: zlib returns it when an empty packet follows a flush
            // and there is nothing to write. The expected payload then shrinks to zero bytes and
            // the frame is the bare 5.
            ASSERT_TRUE(r == Z_OK || r == Z_BUF_ERROR);
            expected.resize(expected.size() - z.avail_out);

            const Bytes frame = Encoded(codec, 21, packet);
            ASSERT_GE(frame.size(), 5u);
            EXPECT_EQ(U32(frame, 0), frame.size() - 4);
            EXPECT_EQ(frame[4], 21);
            EXPECT_EQ(Bytes(frame.begin() + 5, frame.end()), expected) << "packet " << i;
            EXPECT_EQ(codec.HasDeflateStream(), i >= c.streamFrom) << "packet " << i;
        }
        deflateEnd(&z);
    }
}

// Each direction's chain runs across frames: the second frame does not come
// back before the first.
TEST(FrameCodec, EncryptedFramesComeBackOnlyInOrder) {
    CFrameCodec sender, receiver;
    sender.StartSession(true, false, kKey);
    receiver.StartSession(true, false, kKey);
    const Bytes first = Encoded(sender, 21, Bytes(20, 0x11));
    const Bytes second = Encoded(sender, 21, Bytes(20, 0x11));
    // Equal packets must differ on the wire, since the second continues the chain where the first
    // left it.
    EXPECT_NE(first, second);
    CFrameCodec::Frame f;
    const CFrameCodec::Decoded d = DecodeOnce(receiver, second, &f);
    // A wrong chain value garbles the first block, which holds pad count and type. Decode may
    // refuse that or return a frame with other contents; only getting the original packet back is
    // a failure.
    EXPECT_FALSE(d == CFrameCodec::Decoded::Frame && f.type == 21 &&
                 Bytes(f.payload, f.payload + f.length) == Bytes(20, 0x11));
}

TEST(FrameCodec, AFrameThatBreaksTheRulesIsMalformedWithTheTypeItNames) {
    // A body of two blocks whose pad count (16) leaves the range.
    Bytes badPad = {32, 0, 0, 0};
    {
        // Byte 0 of the body is the pad count and byte 1 the type. Padding only fills up the last
        // block, so 15 is the most it can be. The table expects type 0, not 21: a body with a bad
        // pad names no type.
        Bytes body(32, 0);
        body[0] = 16;
        body[1] = 21;
        CAesCipher cipher(CAesCipher::kEncrypt, CAesCipher::kCbc, kKey, 32, TRUE, nullptr);
        cipher.Encrypt(body.data(), body.size(), body.data());
        badPad.insert(badPad.end(), body.begin(), body.end());
    }
    // Deflate data that is not deflate data, and data that inflates past the cap.
    const Bytes garbage = {6, 0, 0, 0, 41, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    Bytes bomb;
    {
        // One byte past the cap. Zeros shrink to a small fraction of their size, so the inflated
        // size is what breaks the rule.
        const Bytes zeros(CFrameCodec::kMaxInflated + 1, 0);
        z_stream z{};
        deflateInit(&z, 9);
        Bytes out(deflateBound(&z, uLong(zeros.size())));
        z.next_in = const_cast<Bytef*>(zeros.data());
        z.avail_in = uInt(zeros.size());
        z.next_out = out.data();
        z.avail_out = uInt(out.size());
        deflate(&z, Z_SYNC_FLUSH);
        out.resize(out.size() - z.avail_out);
        deflateEnd(&z);
        // The added 1 is the type byte, which the length counts.
        const uint32_t n = uint32_t(out.size() + 1);
        bomb = {BYTE(n), BYTE(n >> 8), BYTE(n >> 16), BYTE(n >> 24), 13};
        bomb.insert(bomb.end(), out.begin(), out.end());
    }
    Bytes exact = Frame1(11, CFrameCodec::kMaxFrame1);
    struct Case {
        const char* name;
        Mode mode;
        Bytes bytes;
        CFrameCodec::Decoded decoded;
        uint32_t type;
    };
    // The type is 0 where the refusal comes from the magic, the length or the encrypted body, and
    // the frame's own type where the header gave it.
    const Case cases[] = {
        {"no magic",
         Mode::Session1,
         {'O', 'R', 'D', 'X', 0, 0, 0, 0, 0, 0, 0, 0},
         CFrameCodec::Decoded::Malformed,
         0},
        {"a protocol-1 payload past the limit", Mode::Session1,
         Frame1(11, CFrameCodec::kMaxFrame1 + 1), CFrameCodec::Decoded::Malformed, 11},
        {"a protocol-1 payload at the limit waits", Mode::Session1, exact,
         CFrameCodec::Decoded::More, 0},
        {"before the login, past its limit", Mode::Login,
         Frame1(2, CFrameCodec::kMaxLoginFrame + 1), CFrameCodec::Decoded::Malformed, 2},
        {"a protocol-2 length of 0",
         Mode::Plain2,
         {0, 0, 0, 0, 5},
         CFrameCodec::Decoded::Malformed,
         0},
        {"a protocol-2 length past the limit",
         Mode::Plain2,
         {1, 0, 0x80, 0, 5},
         CFrameCodec::Decoded::Malformed,
         0},
        {"a ciphertext of 17 bytes", Mode::Encrypted2,
         [] {
             Bytes b = {17, 0, 0, 0};
             // All 17 announced bytes are present, so the refusal comes from the length not being
             // a multiple of 16 and not from a frame cut short.
             b.resize(4 + 17, 0);
             return b;
         }(),
         CFrameCodec::Decoded::Malformed, 0},
        {"a pad count of 16", Mode::Encrypted2, badPad, CFrameCodec::Decoded::Malformed, 0},
        {"deflate data that does not inflate", Mode::Compressed2, garbage,
         CFrameCodec::Decoded::Malformed, 41},
        {"deflate data that inflates past the cap", Mode::Compressed2, bomb,
         CFrameCodec::Decoded::Malformed, 13},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets a new codec, so none starts from a chain or stream that an earlier row
        // moved on.
        CFrameCodec codec;
        Start(codec, c.mode);
        CFrameCodec::Frame f;
        EXPECT_EQ(DecodeOnce(codec, c.bytes, &f), c.decoded);
        // The type is compared for refused frames only; More promises none.
        if (c.decoded == CFrameCodec::Decoded::Malformed) {
            EXPECT_EQ(f.type, c.type);
        }
    }
}
