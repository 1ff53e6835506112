#include "exchange/wireless/FrameCodec.h"

#include "exchange/wireless/AesCipher.h"
#include "exchange/wireless/WirelessCodes.h"

#include <sys/mman.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

using namespace wireless;

namespace {

constexpr BYTE kMagic[4] = {'O', 'R', 'D', 'L'};

constexpr size_t kHeader1 = 12;

// What a level-9 zlib stream gives for an empty input flushed with Z_SYNC_FLUSH as its
// first output: the stream header (78 DA) and an empty stored block.
constexpr BYTE kEmptyFirstDeflate[7] = {0x78, 0xDA, 0x00, 0x00, 0x00, 0xFF, 0xFF};

void PutU32(BYTE* at, uint32_t v) {
    at[0] = BYTE(v);
    at[1] = BYTE(v >> 8);
    at[2] = BYTE(v >> 16);
    at[3] = BYTE(v >> 24);
}

uint32_t GetU32(const BYTE* at) {
    return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}

// A zlib stream and the memory zlib asks of it, in one mapping of its own: it goes back to
// the system when the stream ends, and thousands of streams never make the heap large (a
// heap holding them made giving freed memory back cost tens of milliseconds). What zlib
// asks beyond the mapping comes from the heap.
struct StreamMapping {
    z_stream stream;  // first: the stream's address is the mapping's
    size_t size = 0;
    size_t used = 0;  // from the mapping's start
};

voidpf MappedAlloc(voidpf opaque, uInt items, uInt size) {
    auto* m = static_cast<StreamMapping*>(opaque);
    const size_t n = (size_t(items) * size + 15) & ~size_t(15);
    if (m->size - m->used >= n) {
        void* p = reinterpret_cast<char*>(m) + m->used;
        m->used += n;
        return p;
    }
    return std::malloc(n);
}

void MappedFree(voidpf opaque, voidpf address) {
    auto* m = static_cast<StreamMapping*>(opaque);
    const auto* p = static_cast<const char*>(address);
    const auto* base = reinterpret_cast<const char*>(m);
    if (p < base || p >= base + m->size) std::free(address);  // freed with the mapping
}

// After zlib's end of the stream: the mapping (or the heap's stream) goes.
void FreeStream(z_stream* stream) noexcept {
    if (stream->zalloc != MappedAlloc) {
        delete stream;
        return;
    }
    auto* m = reinterpret_cast<StreamMapping*>(stream);
    MappingRelease::Unmap(m, m->size);
}

// A zlib stream that init set up, its memory of about bytes in its mapping (on the heap
// when no mapping can be made); null when zlib cannot make it.
template <class Init>
z_stream* NewStream(Init init, size_t bytes) {
    const size_t size = (sizeof(StreamMapping) + 15) / 16 * 16 + bytes;
    void* base = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    z_stream* stream = nullptr;
    if (base != MAP_FAILED) {
        auto* m = new (base) StreamMapping{};
        m->size = size;
        m->used = (sizeof(StreamMapping) + 15) / 16 * 16;
        m->stream.zalloc = MappedAlloc;
        m->stream.zfree = MappedFree;
        m->stream.opaque = m;
        stream = &m->stream;
    } else {
        stream = new (std::nothrow) z_stream{};
    }
    if (stream && init(stream) != Z_OK) {
        FreeStream(stream);
        stream = nullptr;
    }
    return stream;
}

}  // namespace

CFrameCodec::CFrameCodec() = default;

CFrameCodec::~CFrameCodec() { Clear(); }

void CFrameCodec::Clear() noexcept {
    m_encryptor.reset();  // the cipher wipes its key schedule
    m_decryptor.reset();
    FreeCompression();
}

void CFrameCodec::StartSession(bool protocol2, bool compression, const BYTE* key) {
    m_session = true;
    m_protocol2 = protocol2;
    m_compression = protocol2 && compression;
    if (protocol2 && key) {
        m_encryptor = std::make_unique<CAesCipher>(CAesCipher::kEncrypt, CAesCipher::kCbc, key,
                                                   int(kKeySize), TRUE, nullptr);
        m_decryptor = std::make_unique<CAesCipher>(CAesCipher::kDecrypt, CAesCipher::kCbc, key,
                                                   int(kKeySize), TRUE, nullptr);
    }
}

void CFrameCodec::ReleaseInflated() {
    m_inflated.Reset();
    m_inflated.Trim();
}

// ---- sending ----

CFrameCodec::Encoded CFrameCodec::Encode(uint32_t type, const BYTE* bytes, size_t length,
                                         CByteBuffer& out) {
    if (!m_protocol2) {
        BYTE header[kHeader1];
        std::memcpy(header, kMagic, 4);
        PutU32(header + 4, type);
        PutU32(header + 8, uint32_t(length));
        out.Append(header, sizeof header);
        out.Append(bytes, length);
        return Encoded::Ok;
    }
    const size_t start = out.Used();
    const size_t head = m_encryptor ? 6 : 5;
    out.Reserve(head, true);
    size_t payload = 0;
    if (m_compression && !m_deflate && length == 0) {
        // An empty packet (the keep-alive, most answers of a status) deflates to the same
        // bytes whatever the stream has seen, so it needs no stream: the stream's first
        // output is its header and an empty flushed block, and a flush with nothing new
        // after a flush gives nothing at all. Thousands of idle connections answered or
        // kept alive never make their 256 KiB streams.
        if (!m_deflateHeaderSent) {
            out.Append(kEmptyFirstDeflate, sizeof kEmptyFirstDeflate);
            payload = sizeof kEmptyFirstDeflate;
            m_deflateHeaderSent = true;
        }
    } else if (m_compression) {
        if (!m_deflate && !MakeDeflate()) {
            out.Truncate(start);
            return Encoded::NoStream;
        }
        // Straight into the buffer's free space, growing it while deflate
        // fills all of it.
        out.Reserve(std::max<size_t>(length, 8), false);
        m_deflate->next_in = const_cast<Bytef*>(bytes);
        m_deflate->avail_in = uInt(length);
        for (;;) {
            const size_t room = out.FreeBytes();
            m_deflate->next_out = out.Data() + out.Used();
            m_deflate->avail_out = uInt(room);
            const int r = ::deflate(m_deflate, Z_SYNC_FLUSH);
            const size_t produced = room - m_deflate->avail_out;
            out.Reserve(produced, true);
            payload += produced;
            if (r != Z_OK && r != Z_BUF_ERROR) {
                // Drop the frame rather than queue half of it.
                out.Truncate(start);
                return Encoded::Failed;
            }
            if (m_deflate->avail_out != 0) break;
            out.Reserve(512, false);
        }
    } else {
        out.Append(bytes, length);
        payload = length;
    }
    if (m_encryptor) {
        const size_t n = (payload + 2 + 15) / 16 * 16;
        const size_t pad = n - payload - 2;
        BYTE* padAt = out.Reserve(pad, true);
        FillCrtRandom(padAt, pad);
        BYTE* frame = out.Data() + start;
        PutU32(frame, uint32_t(n));
        frame[4] = BYTE(pad);
        frame[5] = BYTE(type);
        m_encryptor->Encrypt(frame + 4, n, frame + 4);
    } else {
        BYTE* frame = out.Data() + start;
        PutU32(frame, uint32_t(payload + 1));
        frame[4] = BYTE(type);
    }
    return Encoded::Ok;
}

// ---- receiving ----

CFrameCodec::Decoded CFrameCodec::Malformed(Frame* frame, uint32_t type) noexcept {
    frame->type = type;
    return Decoded::Malformed;
}

CFrameCodec::Decoded CFrameCodec::Decode(CByteBuffer& in, Frame* frame) {
    *frame = Frame{};
    if (!m_protocol2) {
        if (in.Used() < kHeader1) return Decoded::More;
        const BYTE* head = in.Data();
        if (std::memcmp(head, kMagic, 4) != 0) return Malformed(frame, 0);
        const uint32_t type = GetU32(head + 4);
        const uint32_t length = GetU32(head + 8);
        if (length > kMaxFrame1 || (!m_session && length > kMaxLoginFrame))
            return Malformed(frame, type);
        if (in.Used() - kHeader1 < length) return Decoded::More;
        *frame = {type, head + kHeader1, length, kHeader1 + length};
        return Decoded::Frame;
    }

    if (in.Used() < 4) return Decoded::More;
    const uint32_t n = GetU32(in.Data());
    if (n == 0 || n > kMaxFrame2) return Malformed(frame, 0);
    if (in.Used() - 4 < n) return Decoded::More;
    BYTE* body = in.Data() + 4;
    const BYTE* payload;
    size_t length;
    uint32_t type;
    if (m_decryptor) {
        if (n % 16 != 0) return Malformed(frame, 0);
        m_decryptor->Decrypt(body, n, body);
        const uint32_t pad = body[0];
        if (pad > 15 || pad + 2 > n) return Malformed(frame, 0);
        type = body[1];
        payload = body + 2;
        length = n - 2 - pad;
    } else {
        type = body[0];
        payload = body + 1;
        length = n - 1;
    }
    if (m_compression) {
        if (!m_inflate && !MakeInflate()) return Malformed(frame, type);
        m_inflated.Reset();
        m_inflate->next_in = const_cast<Bytef*>(payload);
        m_inflate->avail_in = uInt(length);
        for (;;) {
            // Growing with what is there already keeps a large inflation
            // to a few reallocations.
            m_inflated.Reserve(std::max({length, m_inflated.Used(), size_t(1024)}), false);
            // Never more room than the cap allows, plus one byte to see
            // that it was passed.
            const size_t room =
                std::min(m_inflated.FreeBytes(), kMaxInflated + 1 - m_inflated.Used());
            m_inflate->next_out = m_inflated.Data() + m_inflated.Used();
            m_inflate->avail_out = uInt(room);
            const int r = ::inflate(m_inflate, Z_SYNC_FLUSH);
            m_inflated.Reserve(room - m_inflate->avail_out, true);
            if (r != Z_OK && r != Z_BUF_ERROR) return Malformed(frame, type);
            if (m_inflated.Used() > kMaxInflated) return Malformed(frame, type);
            if (m_inflate->avail_out != 0) break;
        }
        payload = m_inflated.Data();
        length = m_inflated.Used();
    }
    *frame = {type, payload, length, 4 + size_t(n)};
    return Decoded::Frame;
}

// ---- compression ----

// Each direction's stream is made when that direction first carries a compressed frame: a
// deflate stream at level 9 holds about 256 KiB (its window, hash chains and pending
// output, 64 KiB each, and its state), an inflate stream its state and a 32 KiB window;
// a connection that stays idle after its login needs neither.
// Once the header went out before the stream (an empty packet first), the stream is made
// raw: its output is then byte for byte what the wrapped stream would have gone on with.
bool CFrameCodec::MakeDeflate() {
    if (m_deflateHeaderSent)
        m_deflate = NewStream(
            [](z_stream* s) {
                return deflateInit2(s, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
            },
            (256 + 8) << 10);
    else
        m_deflate = NewStream([](z_stream* s) { return deflateInit(s, 9); }, (256 + 8) << 10);
    m_deflateHeaderSent = m_deflate != nullptr;
    return m_deflate != nullptr;
}

bool CFrameCodec::MakeInflate() {
    m_inflate = NewStream([](z_stream* s) { return inflateInit(s); }, (32 + 8) << 10);
    return m_inflate != nullptr;
}

void CFrameCodec::FreeCompression() noexcept {
    if (m_deflate) {
        deflateEnd(m_deflate);
        FreeStream(m_deflate);
        m_deflate = nullptr;
    }
    if (m_inflate) {
        inflateEnd(m_inflate);
        FreeStream(m_inflate);
        m_inflate = nullptr;
    }
}
