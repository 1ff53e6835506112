// AES (FIPS-197) with 128-, 192- and 256-bit keys in ECB or CBC mode, for the
// wireless link. The handheld computes the same bytes, so results must be
// bit-exact with the standard. Works on caller-owned memory, allocates
// nothing, throws nothing; misuse is answered with FALSE.
//
// One object serves one direction. In CBC mode with "keep chain" set, the
// chaining block runs on from call to call, so a stream of calls gives the
// same bytes as one call over the concatenated data: the link relies on this
// to chain each frame to the previous frame of its direction.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/com/Base.h"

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
    CAesCipher(int direction, int mode, const uint8_t* key, uint32_t keyLength,
               BOOL keepChain, const uint8_t* iv) noexcept;
    // Wipes the chaining block and the key schedule.
    ~CAesCipher();

    // direction kEncrypt/kDecrypt, mode kEcb/kCbc, a key of 16, 24 or 32 bytes,
    // and a 16-byte initial vector (all zeros when iv is null). Answers FALSE on
    // the first argument that is out of range and leaves the object invalid.
    BOOL Init(int direction, int mode, const uint8_t* key, uint32_t keyLength,
              BOOL keepChain, const uint8_t* iv) noexcept;

    // length must be a multiple of 16; output may be the same memory as input
    // (not a partly overlapping one). A null input or a length of 0 answers
    // TRUE and does nothing. On FALSE nothing is written.
    BOOL Encrypt(const uint8_t* input, size_t length, uint8_t* output) noexcept;
    BOOL Decrypt(const uint8_t* input, size_t length, uint8_t* output) noexcept;

    bool IsValid() const noexcept { return valid_; }

private:
    void EncryptBlock(const uint8_t in[16], uint8_t out[16]) const noexcept;
    void DecryptBlock(const uint8_t in[16], uint8_t out[16]) const noexcept;
    // The checks and the ECB loop of both directions; CBC goes to the loop of
    // the direction, with cv the running chaining block.
    BOOL Run(int direction, const uint8_t* input, size_t length, uint8_t* output) noexcept;
    void CbcEncrypt(const uint8_t* input, size_t blocks, uint8_t* output,
                    uint8_t cv[16]) const noexcept;
    void CbcDecrypt(const uint8_t* input, size_t blocks, uint8_t* output,
                    uint8_t cv[16]) const noexcept;

    bool valid_ = false;
    int32_t direction_ = kEncrypt;
    int32_t mode_ = kEcb;
    bool keepChain_ = false;
    uint8_t chain_[16] = {};
    int32_t rounds_ = 0;
    // Round keys as big-endian column words, round 0 first. In the decrypt
    // direction rounds 1 to rounds_-1 already have InvMixColumns applied (the
    // equivalent inverse cipher), and decryption walks them from last to first.
    uint32_t roundKeys_[15 * 4] = {};
};
