// The hand-written SHA-1 the link used before the library took over, kept as
// the comparison of the crypto bench.
#include "bench/crypto/HandCrypto.h"

#include <array>
#include <cstring>
#include <string.h>

namespace hand {

namespace {

constexpr uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

constexpr uint32_t kLowMask = (uint32_t(1) << 29) - 1;

}  // namespace

void Sha1::Init() noexcept {
    state_[0] = 0x67452301;
    state_[1] = 0xEFCDAB89;
    state_[2] = 0x98BADCFE;
    state_[3] = 0x10325476;
    state_[4] = 0xC3D2E1F0;
    std::memset(m_block, 0, sizeof m_block);
    m_wordIndex = 0;
    m_byteIndex = 0;
    m_countLow = 0;
    m_countHigh = 0;
    m_finalised = false;
}

void Sha1::Transform() noexcept {
    // The message schedule in a ring of sixteen words, extended as the steps
    // need it. The one-bit rotation is what distinguishes SHA-1 from SHA-0.
    uint32_t w[16];
    for (int t = 0; t < 16; ++t) w[t] = m_block[t];
    auto schedule = [&w](int t) -> uint32_t {
        if (t < 16) return w[t];
        uint32_t& x = w[t & 15];
        x = Rotl(w[(t - 3) & 15] ^ w[(t - 8) & 15] ^ w[(t - 14) & 15] ^ x, 1);
        return x;
    };

    uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3], e = state_[4];
    // Five steps per group with the names rotated instead of the values moved:
    // after a step, its e holds the new a and its b is rotated into the new c.
#define ORDL_SHA1_STEP(a, b, c, d, e, f, k, t)         \
    e += Rotl(a, 5) + (f) + uint32_t(k) + schedule(t); \
    b = Rotl(b, 30)
#define ORDL_SHA1_GROUP(F, k, t)                         \
    ORDL_SHA1_STEP(a, b, c, d, e, F(b, c, d), k, t);     \
    ORDL_SHA1_STEP(e, a, b, c, d, F(a, b, c), k, t + 1); \
    ORDL_SHA1_STEP(d, e, a, b, c, F(e, a, b), k, t + 2); \
    ORDL_SHA1_STEP(c, d, e, a, b, F(d, e, a), k, t + 3); \
    ORDL_SHA1_STEP(b, c, d, e, a, F(c, d, e), k, t + 4)
#define ORDL_SHA1_CH(x, y, z) (((x) & ((y) ^ (z))) ^ (z))
#define ORDL_SHA1_PARITY(x, y, z) ((x) ^ (y) ^ (z))
#define ORDL_SHA1_MAJ(x, y, z) (((x) & (y)) | ((z) & ((x) | (y))))
    for (int t = 0; t < 20; t += 5) {
        ORDL_SHA1_GROUP(ORDL_SHA1_CH, 0x5A827999, t);
    }
    for (int t = 20; t < 40; t += 5) {
        ORDL_SHA1_GROUP(ORDL_SHA1_PARITY, 0x6ED9EBA1, t);
    }
    for (int t = 40; t < 60; t += 5) {
        ORDL_SHA1_GROUP(ORDL_SHA1_MAJ, 0x8F1BBCDC, t);
    }
    for (int t = 60; t < 80; t += 5) {
        ORDL_SHA1_GROUP(ORDL_SHA1_PARITY, 0xCA62C1D6, t);
    }
#undef ORDL_SHA1_STEP
#undef ORDL_SHA1_GROUP
#undef ORDL_SHA1_CH
#undef ORDL_SHA1_PARITY
#undef ORDL_SHA1_MAJ

    state_[0] += a;
    state_[1] += b;
    state_[2] += c;
    state_[3] += d;
    state_[4] += e;
    std::memset(m_block, 0, sizeof m_block);
}

void Sha1::PutByte(uint8_t byte) noexcept {
    m_block[m_wordIndex] |= uint32_t(byte) << (24 - 8 * m_byteIndex);
    if (++m_byteIndex == 4) {
        m_byteIndex = 0;
        if (++m_wordIndex == 16) {
            m_wordIndex = 0;
            Transform();
        }
    }
}

void Sha1::Update(const void* data, size_t length) noexcept {
    if (m_finalised || length == 0 || !data) return;
    const uint64_t total = ((uint64_t(m_countHigh) << 29) | m_countLow) + length;
    m_countLow = static_cast<uint32_t>(total & kLowMask);
    m_countHigh = static_cast<uint32_t>(total >> 29);

    const uint8_t* p = static_cast<const uint8_t*>(data);
    // Bytes up to the next block boundary one at a time, then whole blocks
    // straight from the input.
    while (length > 0 && (m_wordIndex != 0 || m_byteIndex != 0)) {
        PutByte(*p++);
        --length;
    }
    while (length >= 64) {
        for (int t = 0; t < 16; ++t, p += 4)
            m_block[t] =
                (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
        Transform();
        length -= 64;
    }
    while (length > 0) {
        PutByte(*p++);
        --length;
    }
}

void Sha1::Final() noexcept {
    if (m_finalised) return;
    const uint32_t bitsHigh = m_countHigh;
    const uint32_t bitsLow = m_countLow * 8;
    PutByte(0x80);
    // Block words past the write position are already zero.
    if (m_wordIndex * 4 + m_byteIndex > 56) Transform();
    m_block[14] = bitsHigh;
    m_block[15] = bitsLow;
    Transform();
    for (int i = 0; i < 5; ++i) m_block[i] = state_[i];
    m_wordIndex = 0;
    m_byteIndex = 0;
    m_finalised = true;
}

Sha1Digest Sha1::GetDigest() noexcept {
    Final();
    Sha1Digest digest;
    for (int i = 0; i < 5; ++i) {
        digest[4 * i] = static_cast<uint8_t>(m_block[i] >> 24);
        digest[4 * i + 1] = static_cast<uint8_t>(m_block[i] >> 16);
        digest[4 * i + 2] = static_cast<uint8_t>(m_block[i] >> 8);
        digest[4 * i + 3] = static_cast<uint8_t>(m_block[i]);
    }
    return digest;
}

Sha1Digest Sha1Bytes(const void* data, size_t length) noexcept {
    Sha1 sha;
    sha.Update(data, length);
    return sha.GetDigest();
}

}  // namespace hand
