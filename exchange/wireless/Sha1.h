// SHA-1 (FIPS 180-1) for the wireless link: the login key, the login proof and
// the digest sent with a handheld software upgrade. The handheld computes the
// same values, so results must be bit-exact with the standard. Throws
// nothing. OpenSSL's digest does the work; a CSha1 makes its one digest
// context when constructed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/com/Base.h"

struct evp_md_ctx_st;

// The five state words written big-endian, as FIPS 180-1 defines the digest.
using Sha1Digest = std::array<uint8_t, 20>;

class CSha1 {
public:
    CSha1() noexcept;
    ~CSha1();
    CSha1(const CSha1&) = delete;
    CSha1& operator=(const CSha1&) = delete;

    // Starts a new message; the object may be reused after Final.
    void Init() noexcept;
    // Appends bytes; a length of 0 changes nothing. Ignored once finalised.
    void Update(const void* data, size_t length) noexcept;
    // Pads and compresses the last block. A second call changes nothing.
    void Final() noexcept;
    // The digest of everything passed to Update; finalises first if needed.
    // Should the library fail (no memory for the context), the digest is all
    // zeros, which no proof or upgrade digest of a peer matches.
    Sha1Digest GetDigest() noexcept;

private:
    evp_md_ctx_st* m_ctx;
    Sha1Digest m_digest{};
    bool m_finalised = false;
};

Sha1Digest Sha1Bytes(const void* data, size_t length) noexcept;

// The digest of a text's UTF-16LE code units, two bytes each, without a
// terminator; an empty text gives the digest of no bytes. Single-byte text
// (ANSI code page) is converted to UTF-16 by the program's one converter
// before it gets here, so 0x80 is hashed as the euro sign's AC 20.
Sha1Digest Sha1StringUtf16(std::u16string_view text) noexcept;
