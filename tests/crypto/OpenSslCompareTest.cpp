// OpenSSL as a second opinion on random keys, vectors and lengths: AES in ECB
// and CBC at every key size, CBC streams split into random calls (as the link
// encrypts frame after frame), and SHA-1 over random lengths fed in random
// pieces. The seed is fixed so that a failure can be replayed.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <random>
#include <vector>

#include "exchange/wireless/AesCipher.h"
#include "exchange/wireless/Sha1.h"

namespace {

// Each test seeds its own generator from this value (the later two add 1 and 2), so it draws the
// same data whether it runs alone or with the rest.
constexpr uint32_t kSeed = 0x5EED0A35;

// Takes one generator step per byte and keeps its low 8 bits. Adding, removing or resizing a draw
// therefore changes all data drawn after it in the same test.
std::vector<uint8_t> RandomBytes(std::mt19937& rng, size_t n) {
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = static_cast<uint8_t>(rng());
    return v;
}

// keyLen is in bytes. Whatever is not 16 or 24 gets AES-256, so callers must pass only 16, 24 or
// 32.
const EVP_CIPHER* OpenSslCipher(size_t keyLen, bool cbc) {
    switch (keyLen) {
    case 16: return cbc ? EVP_aes_128_cbc() : EVP_aes_128_ecb();
    case 24: return cbc ? EVP_aes_192_cbc() : EVP_aes_192_ecb();
    default: return cbc ? EVP_aes_256_cbc() : EVP_aes_256_ecb();
    }
}

// One OpenSSL call over the whole input, without padding.
std::vector<uint8_t> OpenSslAes(bool encrypt, bool cbc, const std::vector<uint8_t>& key,
                                const std::vector<uint8_t>& iv, const std::vector<uint8_t>& in) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // EVP_CipherUpdate may need up to one block more than the input, hence the 16 spare bytes.
    std::vector<uint8_t> out(in.size() + 16);
    int n = 0, tail = 0;
    // The chain stops at the first failure, and a null context counts as one. Padding must be off:
    // otherwise encryption would append a block, and decryption would hold back the last block and
    // reject random data for its bad padding.
    bool ok = ctx &&
              EVP_CipherInit_ex(ctx, OpenSslCipher(key.size(), cbc), nullptr, key.data(),
                                cbc ? iv.data() : nullptr, encrypt ? 1 : 0) == 1 &&
              EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
              EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size())) == 1 &&
              EVP_CipherFinal_ex(ctx, out.data() + n, &tail) == 1;
    EVP_CIPHER_CTX_free(ctx);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one.
    EXPECT_TRUE(ok) << "OpenSSL refused the call";
    out.resize(size_t(n + tail));
    return out;
}

std::vector<uint8_t> OpenSslSha1(const std::vector<uint8_t>& in) {
    std::vector<uint8_t> md(EVP_MAX_MD_SIZE);
    unsigned int len = 0;
    EXPECT_EQ(EVP_Digest(in.data(), in.size(), md.data(), &len, EVP_sha1(), nullptr), 1);
    md.resize(len);
    return md;
}

// Splits n blocks into random call sizes, some of them empty.
std::vector<size_t> RandomCalls(std::mt19937& rng, size_t blocks) {
    std::vector<size_t> calls;
    // A draw of 0 adds an empty call and leaves the count as it was. With 7 blocks and draws 4, 0,
    // 5 the calls are 64, 0 and 48 bytes; the sizes add up to blocks * 16.
    while (blocks > 0) {
        size_t take = std::min<size_t>(blocks, rng() % 6);
        calls.push_back(take * 16);
        blocks -= take;
    }
    return calls;
}

TEST(OpenSslSecondOpinion, AesOneCall) {
    std::mt19937 rng(kSeed);
    for (size_t keyLen : {16u, 24u, 32u}) {
        for (bool cbc : {false, true}) {
            for (int round = 0; round < 100; ++round) {
                SCOPED_TRACE(::testing::Message() << "key " << keyLen * 8 << (cbc ? " CBC" : " ECB")
                                                  << " round " << round);
                const auto key = RandomBytes(rng, keyLen);
                const auto iv = RandomBytes(rng, 16);
                // 1 to 40 whole blocks, 16 to 640 bytes: without padding the length must be a
                // multiple of 16.
                const auto plain = RandomBytes(rng, 16 * (rng() % 40 + 1));
                const int mode = cbc ? CAesCipher::kCbc : CAesCipher::kEcb;
                const auto kl = static_cast<uint32_t>(keyLen);
                const uint8_t* ivp = cbc ? iv.data() : nullptr;

                std::vector<uint8_t> ours(plain.size());
                CAesCipher enc(CAesCipher::kEncrypt, mode, key.data(), kl, FALSE, ivp);
                ASSERT_TRUE(enc.Encrypt(plain.data(), plain.size(), ours.data()));
                ASSERT_EQ(ours, OpenSslAes(true, cbc, key, iv, plain));

                std::vector<uint8_t> back(plain.size());
                // This object decrypts twice, and the second result is compared with OpenSSL
                // starting from iv. With FALSE, the chain must not carry over from the first call.
                CAesCipher dec(CAesCipher::kDecrypt, mode, key.data(), kl, FALSE, ivp);
                ASSERT_TRUE(dec.Decrypt(ours.data(), ours.size(), back.data()));
                ASSERT_EQ(back, plain);
                // Random "ciphertext" too, so decryption is checked on its own.
                ASSERT_TRUE(dec.Decrypt(plain.data(), plain.size(), back.data()));
                ASSERT_EQ(back, OpenSslAes(false, cbc, key, iv, plain));
            }
        }
    }
}

TEST(OpenSslSecondOpinion, CbcAcrossCallsEqualsOneCall) {
    std::mt19937 rng(kSeed + 1);
    for (size_t keyLen : {16u, 24u, 32u}) {
        for (int round = 0; round < 100; ++round) {
            SCOPED_TRACE(::testing::Message() << "key " << keyLen * 8 << " round " << round);
            const auto key = RandomBytes(rng, keyLen);
            const auto iv = RandomBytes(rng, 16);
            const auto plain = RandomBytes(rng, 16 * (rng() % 30 + 1));
            const auto kl = static_cast<uint32_t>(keyLen);
            const auto expected = OpenSslAes(true, true, key, iv, plain);

            // Encrypt in place, call by call, as frames go out.
            std::vector<uint8_t> buf = plain;
            // TRUE carries the chain from call to call. If a call started from iv again, its first
            // block would differ from the single OpenSSL call.
            CAesCipher enc(CAesCipher::kEncrypt, CAesCipher::kCbc, key.data(), kl, TRUE, iv.data());
            size_t off = 0;
            // Empty calls must succeed too and leave the chain untouched.
            for (size_t n : RandomCalls(rng, plain.size() / 16)) {
                ASSERT_TRUE(enc.Encrypt(buf.data() + off, n, buf.data() + off));
                off += n;
            }
            ASSERT_EQ(buf, expected);

            // A new object starts at iv again. The generator has moved on, so the split is drawn
            // independently of the one used to encrypt.
            CAesCipher dec(CAesCipher::kDecrypt, CAesCipher::kCbc, key.data(), kl, TRUE, iv.data());
            off = 0;
            for (size_t n : RandomCalls(rng, plain.size() / 16)) {
                ASSERT_TRUE(dec.Decrypt(buf.data() + off, n, buf.data() + off));
                off += n;
            }
            ASSERT_EQ(buf, plain);
        }
    }
}

TEST(OpenSslSecondOpinion, Sha1RandomLengthsInRandomPieces) {
    std::mt19937 rng(kSeed + 2);
    for (int round = 0; round < 400; ++round) {
        // Mostly short (every padding case), now and then a few kilobytes.
        const size_t len = round % 10 == 0 ? rng() % 5000 : rng() % 200;
        const auto msg = RandomBytes(rng, len);
        const auto expected = OpenSslSha1(msg);

        Sha1Digest one = Sha1Bytes(msg.data(), msg.size());
        ASSERT_EQ(std::vector<uint8_t>(one.begin(), one.end()), expected) << "length " << len;

        CSha1 sha;
        size_t off = 0;
        // An empty message skips the loop, so GetDigest must also work with no Update before it.
        while (off < msg.size()) {
            // Pieces are 0 to 149 bytes, so one may be empty, stay inside a 64-byte block or cross
            // up to three block boundaries.
            size_t n = std::min<size_t>(msg.size() - off, rng() % 150);
            sha.Update(msg.data() + off, n);
            off += n;
        }
        Sha1Digest pieces = sha.GetDigest();
        ASSERT_EQ(std::vector<uint8_t>(pieces.begin(), pieces.end()), expected)
            << "length " << len << " in pieces";
    }
}

}  // namespace
