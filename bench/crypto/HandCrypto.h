// The hand-written AES-256, SHA-1 and CRC-32 that the link and the session
// database used before OpenSSL and zlib took their place: kept only here, as
// the comparison the crypto bench runs beside the library (same interfaces as
// CAesCipher, CSha1 and CCrc32).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/com/Base.h"

namespace hand {

class Aes {
public:
    static constexpr int kEncrypt = 0;
    static constexpr int kDecrypt = 1;
    static constexpr int kEcb = 0;
    static constexpr int kCbc = 1;
    static constexpr size_t kBlockSize = 16;

    // An invalid object: every operation fails until Init succeeds.
    Aes() noexcept = default;
    // Calls Init with the same arguments; a failed Init leaves the object invalid.
    Aes(int direction, int mode, const uint8_t* key, uint32_t keyLength, BOOL keepChain,
        const uint8_t* iv) noexcept;
    // Wipes the chaining block and the key schedule.
    ~Aes();

    // direction kEncrypt/kDecrypt, mode kEcb/kCbc, a key of 16, 24 or 32 bytes,
    // and a 16-byte initial vector (all zeros when iv is null). Answers FALSE on
    // the first argument that is out of range and leaves the object invalid.
    BOOL Init(int direction, int mode, const uint8_t* key, uint32_t keyLength, BOOL keepChain,
              const uint8_t* iv) noexcept;

    // length must be a multiple of 16; output may be the same memory as input
    // (not a partly overlapping one). A null input or a length of 0 answers
    // TRUE and does nothing. On FALSE nothing is written.
    BOOL Encrypt(const uint8_t* input, size_t length, uint8_t* output) noexcept;
    BOOL Decrypt(const uint8_t* input, size_t length, uint8_t* output) noexcept;

    bool IsValid() const noexcept { return m_valid; }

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

    bool m_valid = false;
    int32_t m_direction = kEncrypt;
    int32_t m_mode = kEcb;
    bool m_keepChain = false;
    uint8_t m_chain[16] = {};
    int32_t m_rounds = 0;
    // Round keys as big-endian column words, round 0 first. In the decrypt
    // direction rounds 1 to m_rounds-1 already have InvMixColumns applied (the
    // equivalent inverse cipher), and decryption walks them from last to first.
    uint32_t m_roundKeys[15 * 4] = {};
};

// The five state words written big-endian, as FIPS 180-1 defines the digest.
using Sha1Digest = std::array<uint8_t, 20>;

class Sha1 {
public:
    Sha1() noexcept { Init(); }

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
    uint32_t m_block[16];
    int32_t m_wordIndex;
    int32_t m_byteIndex;
    // Bytes hashed: low part modulo 2^29, high part its carries, so that
    // high:low*8 is the 64-bit bit length.
    uint32_t m_countLow;
    uint32_t m_countHigh;
    bool m_finalised;
};

Sha1Digest Sha1Bytes(const void* data, size_t length) noexcept;

// A running accumulator: Reset, Update over any number of pieces, GetValue.
class Crc32Acc {
public:
    Crc32Acc() noexcept = default;
    void Reset() noexcept { m_state = 0xFFFFFFFFu; }
    // A NULL or empty input leaves the accumulator unchanged.
    void Update(const void* bytes, size_t length) noexcept;
    DWORD GetValue() const noexcept { return ~m_state; }
    // Continues from a CRC already taken over earlier bytes.
    void SetValue(DWORD crc) noexcept { m_state = ~crc; }

private:
    DWORD m_state = 0xFFFFFFFFu;
};

// One-shot form; 0 for a NULL or empty input.
DWORD Crc32(const void* bytes, size_t length) noexcept;

// The CRC of A followed by B from the CRCs of A and B and B's length, without
// the bytes: lets a long file's CRC follow changes to its parts.
DWORD Crc32Combine(DWORD crcA, DWORD crcB, uint64_t lengthB) noexcept;

// Crc32Combine for one fixed length of B, prepared once: each combination is
// then a single multiplication.
class Crc32Combiner {
public:
    explicit Crc32Combiner(uint64_t lengthB) noexcept;
    DWORD operator()(DWORD crcA, DWORD crcB) const noexcept;

private:
    DWORD m_shift;
};

}  // namespace hand
