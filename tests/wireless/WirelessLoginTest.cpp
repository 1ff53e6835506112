// The login's key and proof against digests computed apart (Python's hashlib):
// the password cut in halves (the first the shorter), UTF-16LE, SHA-1.
#include "exchange/wireless/WirelessLogin.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Each byte gives two lowercase digits, the high half first, so 0x0a becomes "0a" and leading
// zeros are kept. A 32-byte key compares with 64 characters, a SHA-1 digest with 40.
std::string Hex(const BYTE* b, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[b[i] >> 4];
        s += digits[b[i] & 15];
    }
    return s;
}

}  // namespace

TEST(WirelessLogin, TheLoginKeyIsTheHalvesDigestsFirstSixteenBytes) {
    struct Case {
        const char* password;
        const char* key;
    };
    // An odd length shows where the cut falls: "abc" becomes "a" and "bc", and each half's digest
    // gives 16 of the key's 32 bytes.
    const Case cases[] = {
        {"pw", "198aa065bf0f912bd6f5f93869bd5c36a9feaf5f50923952c1ac3a473de3c7e1"},
        {"abc", "0a04b971b03da607ce6c455184037b668637b330342d16b22fe3fba2691cfa48"},
        {"", "da39a3ee5e6b4b0d3255bfef95601890da39a3ee5e6b4b0d3255bfef95601890"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.password);
        BYTE key[32];
        LoginKey(QString::fromLatin1(c.password), key);
        EXPECT_EQ(Hex(key, sizeof key), c.key);
    }
}

// Both proofs use the same challenge, bytes 1 to 32, and the same password. Only the flag differs,
// so it alone accounts for the two digests.
TEST(WirelessLogin, TheProofTakesThePasswordOnlyWhenTheChallengeWentOutInClear) {
    BYTE challenge[32];
    for (int i = 0; i < 32; ++i) challenge[i] = BYTE(i + 1);
    const Sha1Digest enciphered = LoginProof(challenge, true, QStringLiteral("pw"));
    EXPECT_EQ(Hex(enciphered.data(), enciphered.size()),
              "4c9b68754cc4c6a52c2871b90740059372385833");
    const Sha1Digest clear = LoginProof(challenge, false, QStringLiteral("pw"));
    EXPECT_EQ(Hex(clear.data(), clear.size()), "5d2fe663aeb84cacfd58a65d65ce7af9c517f5ee");
}
