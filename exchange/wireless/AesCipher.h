// AES (FIPS-197) with 128-, 192- and 256-bit keys in ECB or CBC mode, for the
// wireless link. The handheld computes the same bytes, so results must be
// bit-exact with the standard. Works on caller-owned memory, throws nothing;
// misuse is answered with FALSE. OpenSSL's cipher does the work (the
// processor's AES instructions where it has them, no key-dependent table
// look-ups): Init makes the object's one cipher context, calls allocate
// nothing.
//
// One object serves one direction. In CBC mode with "keep chain" set, the
// chaining block runs on from call to call, so a stream of calls gives the
// same bytes as one call over the concatenated data: the link relies on this
// to chain each frame to the previous frame of its direction.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/com/Base.h"

struct evp_cipher_ctx_st;

class CAesCipher {
public:
    static constexpr int kEncrypt = 0;
    static constexpr int kDecrypt = 1;
    static constexpr int kEcb = 0;
    static constexpr int kCbc = 1;
    static constexpr size_t kBlockSize = 16;

    // An invalid object: every operation fails until Init succeeds.
    CAesCipher() noexcept = default;
    // Calls Init with the same arguments; a failed Init leaves the object invalid.
    CAesCipher(int direction, int mode, const uint8_t* key, uint32_t keyLength, BOOL keepChain,
               const uint8_t* iv) noexcept;
    // Wipes the initial vector; the library wipes the key schedule and the
    // chaining block as it frees the context.
    ~CAesCipher();
    CAesCipher(const CAesCipher&) = delete;
    CAesCipher& operator=(const CAesCipher&) = delete;

    // direction kEncrypt/kDecrypt, mode kEcb/kCbc, a key of 16, 24 or 32 bytes,
    // and a 16-byte initial vector (all zeros when iv is null). Answers FALSE on
    // the first argument that is out of range and leaves the object invalid
    // (and any earlier key wiped); FALSE too when the library cannot make the
    // context.
    BOOL Init(int direction, int mode, const uint8_t* key, uint32_t keyLength, BOOL keepChain,
              const uint8_t* iv) noexcept;

    // length must be a multiple of 16; output may be the same memory as input
    // (not a partly overlapping one). A null input or a length of 0 answers
    // TRUE and does nothing. On FALSE nothing is written.
    BOOL Encrypt(const uint8_t* input, size_t length, uint8_t* output) noexcept;
    BOOL Decrypt(const uint8_t* input, size_t length, uint8_t* output) noexcept;

    bool IsValid() const noexcept { return m_valid; }

private:
    // The checks of both directions, then the library over the whole length.
    BOOL Run(int direction, const uint8_t* input, size_t length, uint8_t* output) noexcept;

    bool m_valid = false;
    int32_t m_direction = kEncrypt;
    int32_t m_mode = kEcb;
    bool m_keepChain = false;
    // The initial vector: without keep chain every CBC call starts from it.
    uint8_t m_iv[16] = {};
    // The expanded key and, in CBC mode, the running chaining block; made by
    // the first successful Init, kept for the object's life.
    evp_cipher_ctx_st* m_ctx = nullptr;
};
