// The handheld's side of the link for the C++ tests and the benchmark: builds
// the frames a handheld sends and reads the desktop's, with the same
// compression and encryption rules. The Python peer in tools/handheld_peer is
// the independent reading of the protocol; this one lets tests place bytes
// exactly (split frames, bad lengths, pads).
#pragma once

#include "exchange/wireless/AesCipher.h"
#include "exchange/wireless/Sha1.h"

#include <QString>

#include <zlib.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace peer {

using Bytes = std::vector<uint8_t>;

inline void PutU16(Bytes& b, uint16_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
inline void PutU32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
inline uint32_t GetU32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint16_t GetU16(const Bytes& b, size_t at) { return uint16_t(b.at(at) | b.at(at + 1) << 8); }

inline void PutWide(Bytes& b, const std::u16string& s) {
    const size_t n = s.size();
    if (n < 0xFF) {
        b.push_back(uint8_t(n));
    } else if (n < 0xFFFF) {
        b.push_back(0xFF);
        PutU16(b, uint16_t(n));
    } else {
        b.push_back(0xFF);
        PutU16(b, 0xFFFF);
        PutU32(b, uint32_t(n));
    }
    for (char16_t c : s) PutU16(b, c);
}

inline Sha1Digest Utf16Digest(const std::u16string& s) { return Sha1StringUtf16(s); }

// The handheld holds its texts in Windows-1252: a character outside it is '?' (a surrogate
// pair one '?'), and that is the password it hashes.
inline std::u16string HandheldText(const std::u16string& s) {
    static const std::u16string high =
        u"\u20AC\u201A\u0192\u201E\u2026\u2020\u2021\u02C6"
        u"\u2030\u0160\u2039\u0152\u017D\u2018\u2019\u201C"
        u"\u201D\u2022\u2013\u2014\u02DC\u2122\u0161\u203A"
        u"\u0153\u017E\u0178\u0081\u008D\u008F\u0090\u009D";
    std::u16string out;
    for (size_t i = 0; i < s.size(); ++i) {
        const char16_t c = s[i];
        const bool pair = c >= 0xD800 && c < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
                          s[i + 1] < 0xE000;
        if (pair) ++i;
        const bool held =
            !pair && (c < 0x80 || (c >= 0xA0 && c <= 0xFF) || high.find(c) != std::u16string::npos);
        out += held ? c : u'?';
    }
    return out;
}

struct Frame {
    uint32_t type;
    Bytes payload;
};

// One payload through a connection's deflate stream, flushed to a byte boundary as every
// frame is.
inline Bytes DeflateSync(z_stream* def, const Bytes& in) {
    Bytes out(in.size() + in.size() / 8 + 64);
    def->next_in = const_cast<Bytef*>(in.data());
    def->avail_in = uInt(in.size());
    size_t used = 0;
    for (;;) {
        def->next_out = out.data() + used;
        def->avail_out = uInt(out.size() - used);
        deflate(def, Z_SYNC_FLUSH);
        used = out.size() - def->avail_out;
        if (def->avail_out != 0) break;
        out.resize(out.size() * 2);
    }
    out.resize(used);
    return out;
}

// The payloads a compressing handheld sends after its login, in their order, as its deflate
// stream makes them (a load generator makes them before the clock starts and sends them with
// EncodePacked).
inline std::vector<Bytes> DeflateInOrder(const std::vector<Bytes>& payloads) {
    z_stream def{};
    deflateInit(&def, 9);
    std::vector<Bytes> packed;
    packed.reserve(payloads.size());
    for (const Bytes& p : payloads) packed.push_back(DeflateSync(&def, p));
    deflateEnd(&def);
    return packed;
}

class Codec {
public:
    Codec() = default;
    ~Codec() { EndStreams(); }
    Codec(const Codec&) = delete;
    Codec& operator=(const Codec&) = delete;

    bool protocol2 = false;

    // What the login agreed: turns the protocol-2 framing on.
    void Agree(const uint8_t key[32], bool encrypt, bool compress) {
        protocol2 = true;
        if (encrypt) {
            m_enc = std::make_unique<CAesCipher>(CAesCipher::kEncrypt, CAesCipher::kCbc, key, 32,
                                                 TRUE, nullptr);
            m_dec = std::make_unique<CAesCipher>(CAesCipher::kDecrypt, CAesCipher::kCbc, key, 32,
                                                 TRUE, nullptr);
        }
        if (compress) {
            m_def = new z_stream{};
            m_inf = new z_stream{};
            deflateInit(m_def, 9);
            inflateInit(m_inf);
        }
    }

    // A frame of either framing. padByte fills the pad of an encrypted body.
    Bytes Encode(uint32_t type, const Bytes& raw, uint8_t padByte = 0xA5) {
        Bytes out;
        if (!protocol2) {
            out = {'O', 'R', 'D', 'L'};
            PutU32(out, type);
            PutU32(out, uint32_t(raw.size()));
            out.insert(out.end(), raw.begin(), raw.end());
            return out;
        }
        return Frame2(type, m_def ? Deflate(raw) : raw, padByte);
    }

    // A protocol-2 frame of a payload already through this connection's deflate stream
    // (DeflateInOrder), when the link compresses; the stream itself is left as it is.
    Bytes EncodePacked(uint32_t type, const Bytes& packed, uint8_t padByte = 0xA5) {
        return Frame2(type, packed, padByte);
    }

    // A protocol-2 frame around a body given in clear, enciphered when the
    // link is: for bodies no sound sender makes.
    Bytes EncodeBody(Bytes body) {
        if (m_enc) m_enc->Encrypt(body.data(), body.size(), body.data());
        Bytes out;
        PutU32(out, uint32_t(body.size()));
        out.insert(out.end(), body.begin(), body.end());
        return out;
    }

    // Takes the complete frames (at most max) from the front of rx. A peer
    // that waits for the login result must take it alone: the frames behind
    // it are in the other framing.
    std::vector<Frame> Decode(Bytes& rx, size_t max = SIZE_MAX) {
        std::vector<Frame> frames;
        while (frames.size() < max) {
            if (!protocol2) {
                if (rx.size() < 12) break;
                if (std::memcmp(rx.data(), "ORDL", 4) != 0)
                    throw std::runtime_error("bad magic from the desktop");
                const uint32_t n = GetU32(rx.data() + 8);
                if (rx.size() < 12 + size_t(n)) break;
                frames.push_back(
                    {GetU32(rx.data() + 4), Bytes(rx.begin() + 12, rx.begin() + 12 + n)});
                rx.erase(rx.begin(), rx.begin() + 12 + n);
                continue;
            }
            if (rx.size() < 4) break;
            const uint32_t n = GetU32(rx.data());
            if (rx.size() < 4 + size_t(n)) break;
            Bytes body(rx.begin() + 4, rx.begin() + 4 + n);
            rx.erase(rx.begin(), rx.begin() + 4 + n);
            Frame f;
            if (m_dec) {
                if (n % 16) throw std::runtime_error("ciphertext not a multiple of 16");
                m_dec->Decrypt(body.data(), n, body.data());
                lastPad = body[0];
                f.type = body[1];
                f.payload.assign(body.begin() + 2, body.end() - body[0]);
            } else {
                f.type = body[0];
                f.payload.assign(body.begin() + 1, body.end());
            }
            lastBodySize = n;
            if (m_inf) f.payload = Inflate(f.payload);
            frames.push_back(std::move(f));
        }
        return frames;
    }

    // Of the last protocol-2 frame decoded.
    size_t lastBodySize = 0;
    int lastPad = -1;

private:
    Bytes Frame2(uint32_t type, const Bytes& payload, uint8_t padByte) {
        Bytes body;
        if (m_enc) {
            const size_t n = (payload.size() + 2 + 15) / 16 * 16;
            const size_t pad = n - payload.size() - 2;
            body.push_back(uint8_t(pad));
            body.push_back(uint8_t(type));
            body.insert(body.end(), payload.begin(), payload.end());
            body.insert(body.end(), pad, padByte);
            m_enc->Encrypt(body.data(), body.size(), body.data());
        } else {
            body.push_back(uint8_t(type));
            body.insert(body.end(), payload.begin(), payload.end());
        }
        Bytes out;
        out.reserve(4 + body.size());
        PutU32(out, uint32_t(body.size()));
        out.insert(out.end(), body.begin(), body.end());
        return out;
    }

    Bytes Deflate(const Bytes& in) { return DeflateSync(m_def, in); }
    Bytes Inflate(const Bytes& in) {
        Bytes out(in.size() * 4 + 1024);
        m_inf->next_in = const_cast<Bytef*>(in.data());
        m_inf->avail_in = uInt(in.size());
        size_t used = 0;
        for (;;) {
            m_inf->next_out = out.data() + used;
            m_inf->avail_out = uInt(out.size() - used);
            const int r = inflate(m_inf, Z_SYNC_FLUSH);
            if (r != Z_OK && r != Z_BUF_ERROR) throw std::runtime_error("inflate failed");
            used = out.size() - m_inf->avail_out;
            if (m_inf->avail_out != 0) break;
            out.resize(out.size() * 2);
        }
        out.resize(used);
        return out;
    }
    void EndStreams() {
        if (m_def) {
            deflateEnd(m_def);
            delete m_def;
        }
        if (m_inf) {
            inflateEnd(m_inf);
            delete m_inf;
        }
    }

    std::unique_ptr<CAesCipher> m_enc, m_dec;
    z_stream* m_def = nullptr;
    z_stream* m_inf = nullptr;
};

// The bodies of the login packets a handheld sends.
inline Bytes Hello1(const std::u16string& unit, const std::u16string& password) {
    Bytes b;
    PutU16(b, 1);
    PutWide(b, unit);
    PutWide(b, HandheldText(password));
    return b;
}
inline Bytes Hello2(const std::u16string& unit, const std::u16string& version, int flags) {
    Bytes b;
    PutU16(b, 2);
    PutWide(b, unit);
    PutWide(b, version);
    if (flags >= 0) PutU16(b, uint16_t(flags));
    return b;
}

// The body of an upload (packet 21): the project's file name and id, then the session's
// record.
inline Bytes SessionUpload(const std::u16string& project, uint32_t id, const Bytes& record) {
    Bytes b;
    PutWide(b, project);
    PutU32(b, id);
    b.insert(b.end(), record.begin(), record.end());
    return b;
}

// The proof for a challenge packet (type 6) under the password; sets
// challenge to the challenge in clear.
inline Bytes Proof(const Bytes& packet6, const std::u16string& password, uint8_t challenge[32]) {
    if (packet6.size() != 33) throw std::runtime_error("challenge packet of the wrong size");
    std::memcpy(challenge, packet6.data() + 1, 32);
    Sha1Digest d;
    const std::u16string held = HandheldText(password);
    if (packet6[0] == 1) {
        const size_t half = held.size() / 2;
        const Sha1Digest a = Utf16Digest(held.substr(0, half));
        const Sha1Digest b = Utf16Digest(held.substr(half));
        uint8_t key[32];
        std::memcpy(key, a.data(), 16);
        std::memcpy(key + 16, b.data(), 16);
        CAesCipher open(CAesCipher::kDecrypt, CAesCipher::kCbc, key, 32, FALSE, nullptr);
        open.Decrypt(challenge, 32, challenge);
        d = Sha1Bytes(challenge, 32);
    } else {
        const Sha1Digest pw = Utf16Digest(held);
        CSha1 sha;
        sha.Update(challenge, 32);
        sha.Update(pw.data(), pw.size());
        d = sha.GetDigest();
    }
    return Bytes(d.begin(), d.end());
}

}  // namespace peer
