// CFrameCodec: the bytes of one wireless connection in both directions, the
// frames, the compression and the cipher of each direction. It is pure: no
// socket, clock or log; the connection hands it the bytes that arrived and
// takes frames back, and hands it packets and sends the frames it made.
//
// Frames (integers little-endian). Every frame uses protocol 1 until a
// protocol-2 connection has completed its login; protocol 1 then stays.
//
//   protocol 1   offset  width  field
//                0       4      magic "ORDL"
//                4       4      packet type (u32)
//                8       4      payload length n (at most 1,048,576; 65,536
//                               before the login)
//                12      n      payload
//
//   protocol 2   0       4      body length n (1 to 8,388,608)
//                4       n      body
//     plain body:      u8 type, payload                     (n = payload + 1)
//     encrypted body:  u8 pad count c (0-15), u8 type, payload, c random bytes,
//                      n the smallest multiple of 16 >= payload + 2, enciphered
//                      with AES-256-CBC; each direction's chain starts from a
//                      zero vector at the login and runs on from frame to frame.
//     compressed:      the payload is the output of the direction's one deflate
//                      stream (level 9) for the packet, flushed with
//                      Z_SYNC_FLUSH; type and pad stay outside. Each stream is
//                      made at its direction's first compressed frame (the
//                      sending one at its first packet that is not empty: an
//                      empty one's bytes are known without it); no frame
//                      inflates past kMaxInflated.
//
// Example: a ping (type 0, no payload) is 4F 52 44 4C 00 00 00 00 00 00 00 00
// in protocol 1 and 01 00 00 00 00 in plain protocol 2.
//
// States:
//
//   login  --StartSession(protocol 1)--> session, protocol-1 frames
//          --StartSession(protocol 2, compression, key)--> session, protocol-2
//            frames, compressed and enciphered as given, fixed for good
//
// A frame that breaks the rules (a bad magic, a length out of range, a body
// that is not whole blocks, a pad count out of range, deflate data that does
// not inflate or inflates too far) is malformed: the connection ends.
#pragma once

#include "exchange/wireless/ByteBuffer.h"
#include "platform/com/Base.h"

#include <cstddef>
#include <cstdint>
#include <memory>

class CAesCipher;
struct z_stream_s;

class CFrameCodec {
public:
    // Limits on what the peer sends: the payload of a protocol-1 frame, of one
    // before the login (a hello needs far less, so that connections that never
    // log in hold little memory), the body of a protocol-2 frame, and what a
    // frame may inflate to (a few bytes of deflate data can stand for
    // gigabytes).
    static constexpr uint32_t kMaxFrame1 = 1048576;
    static constexpr uint32_t kMaxLoginFrame = 65536;
    static constexpr uint32_t kMaxFrame2 = 8388608;
    static constexpr size_t kMaxInflated = 64u << 20;
    static constexpr size_t kKeySize = 32;

    CFrameCodec();
    ~CFrameCodec();
    CFrameCodec(const CFrameCodec&) = delete;
    CFrameCodec& operator=(const CFrameCodec&) = delete;

    // The login completed: a protocol-1 connection keeps protocol-1 frames (up
    // to kMaxFrame1 from now); a protocol-2 one takes protocol-2 frames, deflated
    // when compression is on and enciphered under the 32-byte key when one is
    // given (a copy is kept).
    void StartSession(bool protocol2, bool compression, const BYTE* key);
    bool IsSession() const noexcept { return m_session; }
    bool IsProtocol2() const noexcept { return m_protocol2; }
    bool IsCompressed() const noexcept { return m_compression; }
    bool IsEncrypted() const noexcept { return m_encryptor != nullptr; }
    bool HasDeflateStream() const noexcept { return m_deflate != nullptr; }
    bool HasInflateStream() const noexcept { return m_inflate != nullptr; }

    // Appends the frame of one packet to out. NoStream: zlib could not make the
    // deflate stream, so the frame cannot go out in the agreed form and the
    // connection must end; Failed: deflate failed (cannot happen with a sound
    // stream). Neither leaves anything of the frame in out.
    enum class Encoded { Ok, NoStream, Failed };
    Encoded Encode(uint32_t type, const BYTE* bytes, size_t length, CByteBuffer& out);

    // The first frame of in. Frame: *frame tells its type and payload, and its
    // size, the bytes of in it takes, which the caller consumes (an enciphered
    // body is deciphered in place, so a protocol-2 frame must be consumed
    // before the next call); the payload lies in in or, inflated, in the
    // codec's buffer, valid until the next call. More: the frame is not whole
    // yet (nothing changed). Malformed: the frame breaks the rules, frame->type
    // is its type when it was read, else 0.
    enum class Decoded { Frame, More, Malformed };
    struct Frame {
        uint32_t type = 0;
        const BYTE* payload = nullptr;
        size_t length = 0;
        size_t size = 0;
    };
    Decoded Decode(CByteBuffer& in, Frame* frame);

    // Memory the inflate buffer holds, and giving it back while the peer idles.
    size_t InflatedCapacity() const noexcept { return m_inflated.Capacity(); }
    void ReleaseInflated();
    // Wipes the ciphers and ends the streams (the destructor does it too).
    void Clear() noexcept;

private:
    Decoded Malformed(Frame* frame, uint32_t type) noexcept;
    // The direction's zlib stream, made at its first compressed frame; false
    // when zlib cannot make it.
    bool MakeDeflate();
    bool MakeInflate();
    void FreeCompression() noexcept;

    bool m_session = false;
    bool m_protocol2 = false;
    bool m_compression = false;
    std::unique_ptr<CAesCipher> m_encryptor;
    std::unique_ptr<CAesCipher> m_decryptor;
    z_stream_s* m_deflate = nullptr;
    // The sending stream's header went out (with an empty packet, before the stream was
    // made, or with the stream's first output).
    bool m_deflateHeaderSent = false;
    z_stream_s* m_inflate = nullptr;
    CByteBuffer m_inflated;
};
