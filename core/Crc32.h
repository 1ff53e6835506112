// CRC-32 of the session data and index files: the reflected CRC-32
// (polynomial 0xEDB88320, initial value 0xFFFFFFFF, final complement),
// computed by zlib's crc32 and crc32_combine. "abc" gives 0x352441C2; no
// bytes 0.
#pragma once

#include "platform/com/Base.h"

#include <cstddef>

// A running accumulator: Reset, Update over any number of pieces, GetValue.
class CCrc32 {
public:
    CCrc32() noexcept = default;
    void Reset() noexcept { m_crc = 0; }
    // A NULL or empty input leaves the accumulator unchanged.
    void Update(const void* bytes, size_t length) noexcept;
    DWORD GetValue() const noexcept { return m_crc; }
    // Continues from a CRC already taken over earlier bytes.
    void SetValue(DWORD crc) noexcept { m_crc = crc; }

private:
    // The CRC of the bytes so far, as zlib takes and gives it.
    DWORD m_crc = 0;
};

// One-shot form; 0 for a NULL or empty input.
DWORD Crc32(const void* bytes, size_t length) noexcept;

// The CRC of A followed by B from the CRCs of A and B and B's length, without
// the bytes: lets a long file's CRC follow changes to its parts.
DWORD Crc32Combine(DWORD crcA, DWORD crcB, uint64_t lengthB) noexcept;

// Crc32Combine for one fixed length of B, prepared once: each combination is
// then a single multiplication.
class CCrc32Combiner {
public:
    explicit CCrc32Combiner(uint64_t lengthB) noexcept;
    DWORD operator()(DWORD crcA, DWORD crcB) const noexcept;

private:
    // zlib's operator for that length (x^(8 * length) modulo the polynomial).
    DWORD m_op;
};
