// The CRC-32 and the combination of two CRCs, both from zlib (crc32_z takes
// any length; crc32_combine_gen prepares the operator of one length once).
#include "core/Crc32.h"

#include <zlib.h>

namespace {

// zlib's lengths are signed; no file of the program comes near the limit.
z_off_t Length(uint64_t n) noexcept { return static_cast<z_off_t>(n); }

}  // namespace

void CCrc32::Update(const void* bytes, size_t length) noexcept {
    if (!bytes || length == 0) return;
    m_crc = DWORD(crc32_z(m_crc, static_cast<const Bytef*>(bytes), length));
}

DWORD Crc32(const void* bytes, size_t length) noexcept {
    if (!bytes || length == 0) return 0;
    return DWORD(crc32_z(0, static_cast<const Bytef*>(bytes), length));
}

DWORD Crc32Combine(DWORD crcA, DWORD crcB, uint64_t lengthB) noexcept {
    return DWORD(crc32_combine(crcA, crcB, Length(lengthB)));
}

CCrc32Combiner::CCrc32Combiner(uint64_t lengthB) noexcept
    : m_op(DWORD(crc32_combine_gen(Length(lengthB)))) {}

DWORD CCrc32Combiner::operator()(DWORD crcA, DWORD crcB) const noexcept {
    return DWORD(crc32_combine_op(crcA, crcB, m_op));
}
