// SHA-1 (FIPS 180-1) for the wireless link: the login key, the login proof and
// the digest sent with a handheld software upgrade. The handheld computes the
// same values, so results must be bit-exact with the standard. Allocates
// nothing and throws nothing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/com/Base.h"

// The five state words written big-endian, as FIPS 180-1 defines the digest.
using Sha1Digest = std::array<uint8_t, 20>;

class CSha1 {
public:
    CSha1() noexcept { Init(); }

    // Starts a new message; the object may be reused after Final.
    void Init() noexcept;
    // Appends bytes; a length of 0 changes nothing. Ignored once finalised
    // (the block then holds the digest, and more input would corrupt it).
    void Update(const void* data, size_t length) noexcept;
    // Pads and compresses the last block. A second call changes nothing.
    void Final() noexcept;
    // The digest of everything passed to Update; finalises first if needed.
    Sha1Digest GetDigest() noexcept;

private:
    void Transform() noexcept;
    void PutByte(uint8_t b) noexcept;

    uint32_t state_[5];
    // The block being filled, bytes packed big-endian into words; after Final
    // its first five words hold the digest.
    uint32_t block_[16];
    int32_t wordIndex_;
    int32_t byteIndex_;
    // Bytes hashed: low part modulo 2^29, high part its carries, so that
    // high:low*8 is the 64-bit bit length.
    uint32_t countLow_;
    uint32_t countHigh_;
    bool finalised_;
};

Sha1Digest Sha1Bytes(const void* data, size_t length) noexcept;

// The digest of a text's UTF-16LE code units, two bytes each, without a
// terminator; an empty text gives the digest of no bytes. Single-byte text
// (ANSI code page) is converted to UTF-16 by the program's one converter
// before it gets here, so 0x80 is hashed as the euro sign's AC 20.
Sha1Digest Sha1StringUtf16(std::u16string_view text) noexcept;
