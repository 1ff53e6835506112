// The hand-written CRC-32 (eight bytes a step) the session database used
// before zlib took over, kept as the comparison of the crypto bench.
#include "bench/crypto/HandCrypto.h"

#include <array>
#include <cstring>
#include <string.h>

namespace hand {

namespace {

constexpr DWORD kPoly = 0xEDB88320u;

constexpr std::array<DWORD, 256> MakeTable() {
    std::array<DWORD, 256> t{};
    for (DWORD n = 0; n < 256; ++n) {
        DWORD c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? kPoly ^ (c >> 1) : c >> 1;
        t[n] = c;
    }
    return t;
}

// kTables[k][b]: the CRC of byte b followed by k zero bytes, so that eight
// bytes are folded in with eight table lookups and no dependency between them.
constexpr std::array<std::array<DWORD, 256>, 8> MakeTables() {
    std::array<std::array<DWORD, 256>, 8> t{};
    t[0] = MakeTable();
    for (int k = 1; k < 8; ++k)
        for (int n = 0; n < 256; ++n) t[k][n] = (t[k - 1][n] >> 8) ^ t[0][t[k - 1][n] & 0xFF];
    return t;
}

constexpr std::array<std::array<DWORD, 256>, 8> kTables = MakeTables();
constexpr const std::array<DWORD, 256>& kTable = kTables[0];

// Product of two polynomials modulo the CRC polynomial, in the reflected bit
// order (bit 31 is x^0).
DWORD MultModP(DWORD a, DWORD b) noexcept {
    DWORD m = 1u << 31;
    DWORD p = 0;
    for (;;) {
        if (a & m) {
            p ^= b;
            if ((a & (m - 1)) == 0) break;
        }
        m >>= 1;
        b = (b & 1) ? (b >> 1) ^ kPoly : b >> 1;
    }
    return p;
}

// x^(2^k) modulo the polynomial for k = 0..63.
constexpr int kPowers = 64;
struct PowerTable {
    DWORD p[kPowers];
    PowerTable() noexcept {
        DWORD x = 1u << 30;  // x^1
        p[0] = x;
        for (int k = 1; k < kPowers; ++k) {
            x = MultModP(x, x);
            p[k] = x;
        }
    }
};

// x^(n * 2^k) modulo the polynomial.
DWORD X2nModP(uint64_t n, int k) noexcept {
    static const PowerTable table;
    DWORD p = 1u << 31;  // x^0
    while (n) {
        if (n & 1) p = MultModP(table.p[k & (kPowers - 1)], p);
        n >>= 1;
        ++k;
    }
    return p;
}

}  // namespace

void Crc32Acc::Update(const void* bytes, size_t length) noexcept {
    if (!bytes || length == 0) return;
    const auto* p = static_cast<const BYTE*>(bytes);
    DWORD c = m_state;
    for (; length >= 8; p += 8, length -= 8) {
        // Little-endian loads: the first byte lands in the low bits.
        const DWORD lo =
            c ^ (DWORD(p[0]) | DWORD(p[1]) << 8 | DWORD(p[2]) << 16 | DWORD(p[3]) << 24);
        const DWORD hi = DWORD(p[4]) | DWORD(p[5]) << 8 | DWORD(p[6]) << 16 | DWORD(p[7]) << 24;
        c = kTables[7][lo & 0xFF] ^ kTables[6][(lo >> 8) & 0xFF] ^ kTables[5][(lo >> 16) & 0xFF] ^
            kTables[4][lo >> 24] ^ kTables[3][hi & 0xFF] ^ kTables[2][(hi >> 8) & 0xFF] ^
            kTables[1][(hi >> 16) & 0xFF] ^ kTables[0][hi >> 24];
    }
    for (; length; ++p, --length) c = kTable[(c ^ *p) & 0xFF] ^ (c >> 8);
    m_state = c;
}

DWORD Crc32(const void* bytes, size_t length) noexcept {
    if (!bytes || length == 0) return 0;
    Crc32Acc crc;
    crc.Update(bytes, length);
    return crc.GetValue();
}

DWORD Crc32Combine(DWORD crcA, DWORD crcB, uint64_t lengthB) noexcept {
    return MultModP(X2nModP(lengthB, 3), crcA) ^ crcB;
}

Crc32Combiner::Crc32Combiner(uint64_t lengthB) noexcept : m_shift(X2nModP(lengthB, 3)) {}

DWORD Crc32Combiner::operator()(DWORD crcA, DWORD crcB) const noexcept {
    return MultModP(m_shift, crcA) ^ crcB;
}

}  // namespace hand
