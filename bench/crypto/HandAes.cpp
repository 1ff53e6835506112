// The hand-written AES the link used before the library took over, kept as the
// comparison of the crypto bench: four 32-bit column tables derived at compile
// time from GF(2^8).
#include "bench/crypto/HandCrypto.h"

#include <array>
#include <cstring>
#include <string.h>

namespace hand {

namespace {

// Multiplies by x in GF(2^8): when the shift pushes out the top bit, XOR with 0x1B reduces the
// result, so 0x40 gives 0x80 and 0x80 gives 0x1B.
constexpr uint8_t XTime(uint8_t a) {
    return static_cast<uint8_t>((a << 1) ^ ((a & 0x80) ? 0x1B : 0x00));
}

// Shift-and-add multiplication, with XOR as the addition: a doubles for each bit of b and is added
// where that bit is set. Mul(s, 3) is therefore s ^ XTime(s), and b = 0 gives 0.
constexpr uint8_t Mul(uint8_t a, uint8_t b) {
    uint8_t r = 0;
    while (b) {
        if (b & 1) r ^= a;
        a = XTime(a);
        b >>= 1;
    }
    return r;
}

constexpr uint32_t Ror8(uint32_t w) { return (w >> 8) | (w << 24); }

// Row 0 goes into the top byte, the same order Load and Store use, so w >> 24 picks row 0
// everywhere below.
constexpr uint32_t Column(uint8_t r0, uint8_t r1, uint8_t r2, uint8_t r3) {
    return (uint32_t(r0) << 24) | (uint32_t(r1) << 16) | (uint32_t(r2) << 8) | r3;
}

// te joins the S-box with MixColumns and td the inverse S-box with InvMixColumns, so a round costs
// one lookup per state byte. tk is InvMixColumns without an S-box, for the decryption round keys.
struct Tables {
    uint8_t sbox[256] = {};
    uint8_t invSbox[256] = {};
    uint32_t te[4][256] = {};
    uint32_t td[4][256] = {};
    uint32_t tk[4][256] = {};
    uint8_t rcon[10] = {};
};

constexpr Tables MakeTables() {
    Tables t;
    // Powers and logarithms of the generator 3 give the multiplicative inverse.
    uint8_t exp[256] = {};
    uint8_t log[256] = {};
    uint8_t x = 1;
    // The powers of 3 run through all 255 nonzero values before repeating. log[0] and exp[255] are
    // never set, and the inverse lookup below uses neither.
    for (int i = 0; i < 255; ++i) {
        exp[i] = x;
        log[x] = static_cast<uint8_t>(i);
        x = Mul(x, 3);
    }
    for (int v = 0; v < 256; ++v) {
        // Zero has no inverse and is mapped to itself. The % 255 matters for v = 1: log[1] is 0,
        // and index 255 must wrap to exp[0] = 1.
        uint8_t inv = v == 0 ? 0 : exp[(255 - log[v]) % 255];
        // Affine transform: b ^ rotl(b,1) ^ rotl(b,2) ^ rotl(b,3) ^ rotl(b,4) ^ 0x63.
        uint8_t s = inv;
        for (int k = 1; k <= 4; ++k) s ^= static_cast<uint8_t>((inv << k) | (inv >> (8 - k)));
        s ^= 0x63;
        t.sbox[v] = s;
        t.invSbox[s] = static_cast<uint8_t>(v);
    }
    // This needs a second pass because invSbox is filled in S-box order and is complete only once
    // the loop above has ended.
    for (int v = 0; v < 256; ++v) {
        uint8_t s = t.sbox[v];
        uint8_t si = t.invSbox[v];
        uint8_t b = static_cast<uint8_t>(v);
        // The factors 2, 1, 1, 3 are what a row 0 byte adds to rows 0 to 3 of its mixed column.
        // For v = 0, s is 0x63 and the entry is 0xC66363A5.
        t.te[0][v] = Column(Mul(s, 2), s, s, Mul(s, 3));
        t.td[0][v] = Column(Mul(si, 14), Mul(si, 9), Mul(si, 13), Mul(si, 11));
        t.tk[0][v] = Column(Mul(b, 14), Mul(b, 9), Mul(b, 13), Mul(b, 11));
        // A byte one row further down contributes the same factors moved down one row, so each
        // table is the previous one rotated by a byte.
        for (int k = 1; k < 4; ++k) {
            t.te[k][v] = Ror8(t.te[k - 1][v]);
            t.td[k][v] = Ror8(t.td[k - 1][v]);
            t.tk[k][v] = Ror8(t.tk[k - 1][v]);
        }
    }
    uint8_t rc = 1;
    for (int i = 0; i < 10; ++i) {
        t.rcon[i] = rc;
        rc = XTime(rc);
    }
    return t;
}

constexpr Tables kT = MakeTables();

// The FIPS-197 example values, so a wrong derivation fails the build.
static_assert(kT.sbox[0x00] == 0x63 && kT.sbox[0x53] == 0xED && kT.sbox[0xFF] == 0x16);
static_assert(kT.invSbox[0x63] == 0x00 && kT.invSbox[0x00] == 0x52);
static_assert(kT.rcon[8] == 0x1B && kT.rcon[9] == 0x36);

// Assembling the word by shifts gives the same result on any host byte order and needs no
// alignment of p.
inline uint32_t Load(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

inline void Store(uint32_t w, uint8_t* p) {
    p[0] = static_cast<uint8_t>(w >> 24);
    p[1] = static_cast<uint8_t>(w >> 16);
    p[2] = static_cast<uint8_t>(w >> 8);
    p[3] = static_cast<uint8_t>(w);
}

inline uint32_t SubWord(uint32_t w) {
    return Column(kT.sbox[w >> 24], kT.sbox[(w >> 16) & 0xFF], kT.sbox[(w >> 8) & 0xFF],
                  kT.sbox[w & 0xFF]);
}

inline uint32_t InvMixColumn(uint32_t w) {
    return kT.tk[0][w >> 24] ^ kT.tk[1][(w >> 16) & 0xFF] ^ kT.tk[2][(w >> 8) & 0xFF] ^
           kT.tk[3][w & 0xFF];
}

inline void Xor16(const uint8_t* a, const uint8_t* b, uint8_t* out) {
    for (int i = 0; i < 16; ++i) out[i] = static_cast<uint8_t>(a[i] ^ b[i]);
}

}  // namespace

// A constructor cannot return Init's result; after rejected arguments m_valid stays false and
// Encrypt and Decrypt return FALSE.
Aes::Aes(int direction, int mode, const uint8_t* key, uint32_t keyLength, BOOL keepChain,
         const uint8_t* iv) noexcept {
    Init(direction, mode, key, keyLength, keepChain, iv);
}

Aes::~Aes() {
    // explicit_bzero: a plain memset of a dying object may be dropped by the
    // optimiser, which would leave the link's key in freed memory.
    explicit_bzero(m_chain, sizeof m_chain);
    explicit_bzero(m_roundKeys, sizeof m_roundKeys);
}

// Validity is dropped first and restored last, so a failed second Init leaves the object refusing
// work instead of running on with the earlier key.
BOOL Aes::Init(int direction, int mode, const uint8_t* key, uint32_t keyLength, BOOL keepChain,
               const uint8_t* iv) noexcept {
    m_valid = false;
    if (direction != kEncrypt && direction != kDecrypt) return FALSE;
    if (mode != kEcb && mode != kCbc) return FALSE;
    int rounds;
    switch (keyLength) {
    case 16: rounds = 10; break;
    case 24: rounds = 12; break;
    case 32: rounds = 14; break;
    default: return FALSE;
    }
    if (!key) return FALSE;

    // Without a vector the chain starts at all zeros.
    if (iv)
        std::memcpy(m_chain, iv, sizeof m_chain);
    else
        std::memset(m_chain, 0, sizeof m_chain);

    // Key expansion: Nk key words, then 4 * (Nr + 1) words in all.
    const int nk = static_cast<int>(keyLength / 4);
    // A 32-byte key has 14 rounds and needs 60 words, the most of the three key sizes; a 16-byte
    // key needs 44.
    const int total = 4 * (rounds + 1);
    uint32_t* w = m_roundKeys;
    for (int i = 0; i < nk; ++i) w[i] = Load(key + 4 * i);
    // Each word is the one nk places back XOR the previous word, which is transformed at every
    // nk-th step. With nk = 8, word 8 takes rcon[0], and word 12 gets the extra substitution that
    // only 32-byte keys have.
    for (int i = nk; i < total; ++i) {
        uint32_t temp = w[i - 1];
        if (i % nk == 0)
            temp = SubWord((temp << 8) | (temp >> 24)) ^ (uint32_t(kT.rcon[i / nk - 1]) << 24);
        else if (nk > 6 && i % nk == 4)
            temp = SubWord(temp);
        w[i] = w[i - nk] ^ temp;
    }
    // Clears the tail a shorter key does not use, so no words of an earlier, longer key remain.
    for (int i = total; i < 15 * 4; ++i) w[i] = 0;
    // DecryptBlock's tables apply InvMixColumns before the round key is added, so the keys of the
    // middle rounds must be transformed alike. The first and last four words stay as they are,
    // since no column mixing goes with them; for 14 rounds, words 4 to 55 change.
    if (direction == kDecrypt) {
        for (int i = 4; i < 4 * rounds; ++i) w[i] = InvMixColumn(w[i]);
    }

    m_direction = direction;
    m_mode = mode;
    m_rounds = rounds;
    m_keepChain = keepChain != FALSE;
    m_valid = true;
    return TRUE;
}

// The whole input is loaded before anything is stored, so in and out may be the same block.
void Aes::EncryptBlock(const uint8_t in[16], uint8_t out[16]) const noexcept {
    const uint32_t* rk = m_roundKeys;
    uint32_t s0 = Load(in) ^ rk[0];
    uint32_t s1 = Load(in + 4) ^ rk[1];
    uint32_t s2 = Load(in + 8) ^ rk[2];
    uint32_t s3 = Load(in + 12) ^ rk[3];
    const auto& T0 = kT.te[0];
    const auto& T1 = kT.te[1];
    const auto& T2 = kT.te[2];
    const auto& T3 = kT.te[3];
    for (int r = 1; r < m_rounds; ++r) {
        rk += 4;
        // ShiftRows: row k of column c comes from column c + k.
        uint32_t t0 =
            T0[s0 >> 24] ^ T1[(s1 >> 16) & 0xFF] ^ T2[(s2 >> 8) & 0xFF] ^ T3[s3 & 0xFF] ^ rk[0];
        uint32_t t1 =
            T0[s1 >> 24] ^ T1[(s2 >> 16) & 0xFF] ^ T2[(s3 >> 8) & 0xFF] ^ T3[s0 & 0xFF] ^ rk[1];
        uint32_t t2 =
            T0[s2 >> 24] ^ T1[(s3 >> 16) & 0xFF] ^ T2[(s0 >> 8) & 0xFF] ^ T3[s1 & 0xFF] ^ rk[2];
        uint32_t t3 =
            T0[s3 >> 24] ^ T1[(s0 >> 16) & 0xFF] ^ T2[(s1 >> 8) & 0xFF] ^ T3[s2 & 0xFF] ^ rk[3];
        // Each new column reads all four old ones, so the state is replaced only after t0 to t3
        // are complete.
        s0 = t0;
        s1 = t1;
        s2 = t2;
        s3 = t3;
    }
    // The last round has no MixColumns, so it uses the bare S-box instead of the te tables.
    rk += 4;
    const uint8_t* S = kT.sbox;
    Store(Column(S[s0 >> 24], S[(s1 >> 16) & 0xFF], S[(s2 >> 8) & 0xFF], S[s3 & 0xFF]) ^ rk[0],
          out);
    Store(Column(S[s1 >> 24], S[(s2 >> 16) & 0xFF], S[(s3 >> 8) & 0xFF], S[s0 & 0xFF]) ^ rk[1],
          out + 4);
    Store(Column(S[s2 >> 24], S[(s3 >> 16) & 0xFF], S[(s0 >> 8) & 0xFF], S[s1 & 0xFF]) ^ rk[2],
          out + 8);
    Store(Column(S[s3 >> 24], S[(s0 >> 16) & 0xFF], S[(s1 >> 8) & 0xFF], S[s2 & 0xFF]) ^ rk[3],
          out + 12);
}

void Aes::DecryptBlock(const uint8_t in[16], uint8_t out[16]) const noexcept {
    // Decryption walks the schedule backwards: with 14 rounds it starts at word 56 and ends at
    // word 0.
    const uint32_t* rk = m_roundKeys + 4 * m_rounds;
    uint32_t s0 = Load(in) ^ rk[0];
    uint32_t s1 = Load(in + 4) ^ rk[1];
    uint32_t s2 = Load(in + 8) ^ rk[2];
    uint32_t s3 = Load(in + 12) ^ rk[3];
    const auto& T0 = kT.td[0];
    const auto& T1 = kT.td[1];
    const auto& T2 = kT.td[2];
    const auto& T3 = kT.td[3];
    for (int r = 1; r < m_rounds; ++r) {
        rk -= 4;
        // InvShiftRows: row k of column c comes from column c - k.
        uint32_t t0 =
            T0[s0 >> 24] ^ T1[(s3 >> 16) & 0xFF] ^ T2[(s2 >> 8) & 0xFF] ^ T3[s1 & 0xFF] ^ rk[0];
        uint32_t t1 =
            T0[s1 >> 24] ^ T1[(s0 >> 16) & 0xFF] ^ T2[(s3 >> 8) & 0xFF] ^ T3[s2 & 0xFF] ^ rk[1];
        uint32_t t2 =
            T0[s2 >> 24] ^ T1[(s1 >> 16) & 0xFF] ^ T2[(s0 >> 8) & 0xFF] ^ T3[s3 & 0xFF] ^ rk[2];
        uint32_t t3 =
            T0[s3 >> 24] ^ T1[(s2 >> 16) & 0xFF] ^ T2[(s1 >> 8) & 0xFF] ^ T3[s0 & 0xFF] ^ rk[3];
        s0 = t0;
        s1 = t1;
        s2 = t2;
        s3 = t3;
    }
    rk -= 4;
    const uint8_t* S = kT.invSbox;
    Store(Column(S[s0 >> 24], S[(s3 >> 16) & 0xFF], S[(s2 >> 8) & 0xFF], S[s1 & 0xFF]) ^ rk[0],
          out);
    Store(Column(S[s1 >> 24], S[(s0 >> 16) & 0xFF], S[(s3 >> 8) & 0xFF], S[s2 & 0xFF]) ^ rk[1],
          out + 4);
    Store(Column(S[s2 >> 24], S[(s1 >> 16) & 0xFF], S[(s0 >> 8) & 0xFF], S[s3 & 0xFF]) ^ rk[2],
          out + 8);
    Store(Column(S[s3 >> 24], S[(s2 >> 16) & 0xFF], S[(s1 >> 8) & 0xFF], S[s0 & 0xFF]) ^ rk[3],
          out + 12);
}

BOOL Aes::Encrypt(const uint8_t* input, size_t length, uint8_t* output) noexcept {
    return Run(kEncrypt, input, length, output);
}

BOOL Aes::Decrypt(const uint8_t* input, size_t length, uint8_t* output) noexcept {
    return Run(kDecrypt, input, length, output);
}

// The direction must match the one given to Init, because the round keys were prepared for it.
BOOL Aes::Run(int direction, const uint8_t* input, size_t length, uint8_t* output) noexcept {
    // A partial block is refused before any output is written; there is no padding here.
    if (!m_valid || m_direction != direction || length % kBlockSize != 0) return FALSE;
    // Nothing to process counts as success even with a null output, and the chain stays unchanged.
    if (!input || length == 0) return TRUE;
    if (!output) return FALSE;
    const size_t blocks = length / kBlockSize;
    if (m_mode == kEcb) {
        for (size_t i = 0; i < blocks; ++i) {
            if (direction == kEncrypt)
                EncryptBlock(input + 16 * i, output + 16 * i);
            else
                DecryptBlock(input + 16 * i, output + 16 * i);
        }
        return TRUE;
    }
    // Chain from a copy, so that without keep chain the initial vector stays.
    uint8_t cv[16];
    std::memcpy(cv, m_chain, sizeof cv);
    if (direction == kEncrypt)
        CbcEncrypt(input, blocks, output, cv);
    else
        CbcDecrypt(input, blocks, output, cv);
    // With the chain kept, splitting a message over several calls gives the same bytes as one
    // call; otherwise every call starts again from the vector given to Init.
    if (m_keepChain) std::memcpy(m_chain, cv, sizeof m_chain);
    return TRUE;
}

void Aes::CbcEncrypt(const uint8_t* input, size_t blocks, uint8_t* output,
                     uint8_t cv[16]) const noexcept {
    for (size_t i = 0; i < blocks; ++i) {
        uint8_t x[16];
        Xor16(input + 16 * i, cv, x);
        EncryptBlock(x, output + 16 * i);
        // The ciphertext just written is the vector for the next block, so blocks must be
        // processed in order.
        std::memcpy(cv, output + 16 * i, 16);
    }
}

void Aes::CbcDecrypt(const uint8_t* input, size_t blocks, uint8_t* output,
                     uint8_t cv[16]) const noexcept {
    for (size_t i = 0; i < blocks; ++i) {
        // Read the ciphertext block before its plaintext overwrites it in place.
        uint8_t c[16];
        uint8_t p[16];
        std::memcpy(c, input + 16 * i, sizeof c);
        DecryptBlock(c, p);
        Xor16(p, cv, output + 16 * i);
        // The next vector must come from the saved copy, as in place the input block now holds
        // plaintext.
        std::memcpy(cv, c, sizeof c);
    }
}

}  // namespace hand
