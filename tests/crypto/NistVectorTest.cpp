// The NIST known-answer files for AES (ECB and CBC: GFSbox, KeySbox, VarKey,
// VarTxt, MMT at 128, 192 and 256 bits) and SHA-1 (short, long, Monte Carlo),
// read as data from the installed vector package. Every record is checked in
// both directions, out of place and in place; the multi-block CBC records are
// also run one block per call with the chain kept, as the wireless link runs
// its frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "exchange/wireless/AesCipher.h"
#include "exchange/wireless/Sha1.h"
#include "tests/crypto/RspFile.h"

namespace {

namespace fs = std::filesystem;

std::string ToHex(const uint8_t* p, size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

std::string ToHex(const std::vector<uint8_t>& v) { return ToHex(v.data(), v.size()); }

// Loads one vector file, or skips the test when the package is not installed.
#define ORDL_LOAD_RSP(records, relative)                                                   \
    const fs::path m_folder = rsp::VectorsFolder();                                        \
    if (m_folder.empty())                                                                  \
        GTEST_SKIP() << "NIST vectors not found: install python3-cryptography-vectors or " \
                        "set ORDL_CRYPTO_VECTORS to its cryptography_vectors folder";      \
    auto m_loaded = rsp::Read(m_folder / (relative));                                      \
    ASSERT_TRUE(m_loaded) << "cannot read " << (m_folder / (relative));                    \
    const std::vector<rsp::Record>& records = *m_loaded

std::vector<uint8_t> HexField(const rsp::Record& r, const char* name) {
    auto v = rsp::Hex(r.Get(name));
    EXPECT_TRUE(v) << name << " is not hex at line " << r.line;
    return v ? *v : std::vector<uint8_t>{};
}

struct AesFile {
    const char* mode;  // "ECB" or "CBC"
    const char* kind;  // "GFSbox", "KeySbox", "VarKey", "VarTxt", "MMT"
    int bits;
};

std::string AesFileName(const AesFile& f) {
    return std::string(f.mode) + f.kind + std::to_string(f.bits) + ".rsp";
}

class AesKnownAnswers : public ::testing::TestWithParam<AesFile> {};

TEST_P(AesKnownAnswers, EveryRecordInBothDirections) {
    const AesFile& f = GetParam();
    const bool cbc = std::string(f.mode) == "CBC";
    const int mode = cbc ? CAesCipher::kCbc : CAesCipher::kEcb;
    ORDL_LOAD_RSP(records, fs::path("ciphers/AES") / f.mode / AesFileName(f));

    int encryptRecords = 0;
    int decryptRecords = 0;
    for (const rsp::Record& r : records) {
        if (!r.Has("KEY")) continue;
        SCOPED_TRACE(AesFileName(f) + " line " + std::to_string(r.line));
        (r.section == "ENCRYPT" ? encryptRecords : decryptRecords)++;
        const auto key = HexField(r, "KEY");
        const auto plain = HexField(r, "PLAINTEXT");
        const auto cipher = HexField(r, "CIPHERTEXT");
        ASSERT_EQ(key.size() * 8, size_t(f.bits));
        ASSERT_EQ(plain.size(), cipher.size());
        std::vector<uint8_t> iv = cbc ? HexField(r, "IV") : std::vector<uint8_t>{};
        const uint8_t* ivp = cbc ? iv.data() : nullptr;
        const auto keyLen = static_cast<uint32_t>(key.size());

        std::vector<uint8_t> out(plain.size());
        CAesCipher enc(CAesCipher::kEncrypt, mode, key.data(), keyLen, FALSE, ivp);
        ASSERT_TRUE(enc.Encrypt(plain.data(), plain.size(), out.data()));
        EXPECT_EQ(ToHex(out), ToHex(cipher)) << "encrypt";

        CAesCipher dec(CAesCipher::kDecrypt, mode, key.data(), keyLen, FALSE, ivp);
        ASSERT_TRUE(dec.Decrypt(cipher.data(), cipher.size(), out.data()));
        EXPECT_EQ(ToHex(out), ToHex(plain)) << "decrypt";

        // In place, one block per call with the chain kept: the same bytes.
        std::vector<uint8_t> buf = plain;
        CAesCipher encStream(CAesCipher::kEncrypt, mode, key.data(), keyLen, TRUE, ivp);
        for (size_t off = 0; off < buf.size(); off += 16)
            ASSERT_TRUE(encStream.Encrypt(buf.data() + off, 16, buf.data() + off));
        EXPECT_EQ(ToHex(buf), ToHex(cipher)) << "encrypt in place, block per call";

        CAesCipher decStream(CAesCipher::kDecrypt, mode, key.data(), keyLen, TRUE, ivp);
        for (size_t off = 0; off < buf.size(); off += 16)
            ASSERT_TRUE(decStream.Decrypt(buf.data() + off, 16, buf.data() + off));
        EXPECT_EQ(ToHex(buf), ToHex(plain)) << "decrypt in place, block per call";
    }
    // A parser that found nothing must not pass.
    EXPECT_GT(encryptRecords, 0);
    EXPECT_GT(decryptRecords, 0);
}

std::vector<AesFile> AllAesFiles() {
    std::vector<AesFile> files;
    for (const char* mode : {"ECB", "CBC"})
        for (const char* kind : {"GFSbox", "KeySbox", "VarKey", "VarTxt", "MMT"})
            for (int bits : {128, 192, 256}) files.push_back({mode, kind, bits});
    return files;
}

INSTANTIATE_TEST_SUITE_P(Nist, AesKnownAnswers, ::testing::ValuesIn(AllAesFiles()),
                         [](const auto& info) {
                             return std::string(info.param.mode) + info.param.kind +
                                    std::to_string(info.param.bits);
                         });

class Sha1KnownAnswers : public ::testing::TestWithParam<const char*> {};

// Short and long messages: one call, and fed in pieces whose sizes straddle
// the word and block boundaries.
TEST_P(Sha1KnownAnswers, EveryMessage) {
    ORDL_LOAD_RSP(records, fs::path("hashes/SHA1") / GetParam());
    int messages = 0;
    for (const rsp::Record& r : records) {
        if (!r.Has("Len")) continue;
        SCOPED_TRACE(std::string(GetParam()) + " line " + std::to_string(r.line));
        ++messages;
        const long bits = std::stol(r.Get("Len"));
        ASSERT_EQ(bits % 8, 0) << "bit-oriented message";
        auto msg = HexField(r, "Msg");
        // The empty message is written as "Msg = 00": Len says how much is real.
        ASSERT_GE(msg.size() * 8, size_t(bits));
        msg.resize(size_t(bits / 8));
        const std::string expected = r.Get("MD");

        Sha1Digest d = Sha1Bytes(msg.data(), msg.size());
        EXPECT_EQ(ToHex(d.data(), d.size()), expected);

        for (size_t piece : {size_t(1), size_t(3), size_t(63), size_t(65)}) {
            CSha1 sha;
            for (size_t off = 0; off < msg.size(); off += piece)
                sha.Update(msg.data() + off, std::min(piece, msg.size() - off));
            Sha1Digest p = sha.GetDigest();
            EXPECT_EQ(ToHex(p.data(), p.size()), expected) << "pieces of " << piece;
        }
    }
    EXPECT_GT(messages, 0);
}

INSTANTIATE_TEST_SUITE_P(Nist, Sha1KnownAnswers,
                         ::testing::Values("SHA1ShortMsg.rsp", "SHA1LongMsg.rsp"),
                         [](const auto& info) {
                             std::string n = info.param;
                             return n.substr(0, n.find('.'));
                         });

// The Monte Carlo test: each checkpoint is 1000 chained digests of the
// previous three, so a fault anywhere compounds.
TEST(Sha1MonteCarlo, Checkpoints) {
    ORDL_LOAD_RSP(records, "hashes/SHA1/SHA1Monte.rsp");
    std::vector<uint8_t> seed;
    int checkpoints = 0;
    for (const rsp::Record& r : records) {
        if (r.Has("Seed")) {
            seed = HexField(r, "Seed");
            continue;
        }
        if (!r.Has("MD")) continue;
        ASSERT_EQ(seed.size(), 20u) << "checkpoint before the seed, line " << r.line;
        Sha1Digest md[3];
        std::copy(seed.begin(), seed.end(), md[0].begin());
        md[1] = md[0];
        md[2] = md[0];
        for (int i = 0; i < 1000; ++i) {
            CSha1 sha;
            for (const auto& m : md) sha.Update(m.data(), m.size());
            md[0] = md[1];
            md[1] = md[2];
            md[2] = sha.GetDigest();
        }
        seed.assign(md[2].begin(), md[2].end());
        EXPECT_EQ(ToHex(seed), r.Get("MD")) << "COUNT " << r.Get("COUNT");
        ++checkpoints;
    }
    EXPECT_EQ(checkpoints, 100);
}

}  // namespace
