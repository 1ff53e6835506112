// Table-driven reflected CRC-32, and the combination of two CRCs by
// multiplying A's CRC with x^(8 * len(B)) modulo the polynomial.
#include "core/Crc32.h"

#include <array>

namespace {

constexpr DWORD kPoly = 0xEDB88320u;

constexpr std::array<DWORD, 256> MakeTable() {
    std::array<DWORD, 256> t{};
    for (DWORD n = 0; n < 256; ++n) {
        DWORD c = n;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? kPoly ^ (c >> 1) : c >> 1;
        t[n] = c;
    }
    return t;
}

constexpr std::array<DWORD, 256> kTable = MakeTable();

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

void CCrc32::Update(const void* bytes, size_t length) noexcept {
    if (!bytes || length == 0) return;
    const auto* p = static_cast<const BYTE*>(bytes);
    DWORD c = m_state;
    for (size_t i = 0; i < length; ++i)
        c = kTable[(c ^ p[i]) & 0xFF] ^ (c >> 8);
    m_state = c;
}

DWORD Crc32(const void* bytes, size_t length) noexcept {
    if (!bytes || length == 0) return 0;
    CCrc32 crc;
    crc.Update(bytes, length);
    return crc.GetValue();
}

DWORD Crc32Combine(DWORD crcA, DWORD crcB, uint64_t lengthB) noexcept {
    return MultModP(X2nModP(lengthB, 3), crcA) ^ crcB;
}
