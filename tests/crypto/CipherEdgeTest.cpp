// Misuse answers, chaining rules and the published examples of FIPS-197 and
// FIPS 180-1 for the link's cipher and digest.
#include <gtest/gtest.h>

#include <openssl/crypto.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "exchange/wireless/AesCipher.h"
#include "exchange/wireless/Sha1.h"

namespace {

// Checks the link's AES cipher and SHA-1 digest against published examples, and checks how both
// behave when misused, fed in pieces or used again. Hex and ToHex turn the examples' text into
// bytes and back, and Counting makes repeatable input for the tests that compare two runs with
// each other. The key-wiping test relies on allocation hooks that are installed during static
// initialisation, before main. The hooks then serve the library for the whole run, but they look
// for a key only while that test has set one.
std::vector<uint8_t> Hex(const char* text) {
    std::vector<uint8_t> out;
    // Testing both characters stops the loop at the terminator without reading past it. An odd
    // last digit is dropped: "00112" gives the two bytes 00 and 11.
    for (size_t i = 0; text[i] && text[i + 1]; i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(std::string(text + i, 2), nullptr, 16)));
    return out;
}

std::string ToHex(const uint8_t* p, size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        // High half first, so 0x5C becomes "5c", the order in which Hex reads it back.
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

std::string ToHex(const Sha1Digest& d) { return ToHex(d.data(), d.size()); }

// Byte i is start + 7 * i modulo 256. As 7 is odd, no value repeats within 256 bytes, so swapped
// or repeated blocks show. Counting(48) ends in 73, from 47 * 7 = 329 less 256.
std::vector<uint8_t> Counting(size_t n, uint8_t start = 0) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(start + i * 7);
    return v;
}

// Tests that need a shorter key pass this one with a length of 16 or 24, which uses its first
// bytes.
const std::vector<uint8_t> kKey32 = Counting(32, 1);

// ---- CAesCipher::Init ----------------------------------------------------

// Stands for "the direction of the object under test" in the table below.
constexpr int kOwnDirection = -100;

struct BadInit {
    // Becomes the test's name through the lambda at the end of the list, so it must be unique and
    // made of letters and digits.
    const char* what;
    int direction;
    int mode;
    // In bytes, not bits; 16, 24 and 32 are the lengths the other tests use with success.
    uint32_t keyLength;
    bool nullKey;
};

class AesInitRefuses : public ::testing::TestWithParam<BadInit> {};

// Runs each bad case twice per direction: once as a second Init on a working object, and once
// through the constructor, which can report failure only through IsValid.
TEST_P(AesInitRefuses, AndTheObjectStaysUnusable) {
    const BadInit& c = GetParam();
    const uint8_t* key = c.nullKey ? nullptr : kKey32.data();
    for (int dir : {CAesCipher::kEncrypt, CAesCipher::kDecrypt}) {
        // Start from a working object: a failed Init must also drop the old key.
        CAesCipher aes(dir, CAesCipher::kEcb, kKey32.data(), 16, FALSE, nullptr);
        ASSERT_TRUE(aes.IsValid());
        // A case that is not about the direction gets the object's own, so the refusal can come
        // only from the field under test. A case such as Direction2 keeps its bad value in both
        // passes.
        const int d = c.direction == kOwnDirection ? dir : c.direction;
        EXPECT_FALSE(aes.Init(d, c.mode, key, c.keyLength, FALSE, nullptr));
        EXPECT_FALSE(aes.IsValid());
        std::array<uint8_t, 32> in{}, out{};
        out.fill(0xAA);
        // Both calls are tried because one of them suits the direction the object was first built
        // with, and that one would work if the old key had survived.
        EXPECT_FALSE(aes.Encrypt(in.data(), in.size(), out.data()));
        EXPECT_FALSE(aes.Decrypt(in.data(), in.size(), out.data()));
        EXPECT_EQ(out[0], 0xAA);

        CAesCipher built(d, c.mode, key, c.keyLength, FALSE, nullptr);
        EXPECT_FALSE(built.IsValid());
        EXPECT_FALSE(built.Encrypt(in.data(), in.size(), out.data()));
    }
}

// Each row is wrong in a single field and valid in the others, so a failing case points at one
// check inside Init.
INSTANTIATE_TEST_SUITE_P(
    Cases, AesInitRefuses,
    ::testing::Values(BadInit{"KeyLength20", kOwnDirection, CAesCipher::kCbc, 20, false},
                      BadInit{"KeyLength0", kOwnDirection, CAesCipher::kCbc, 0, false},
                      BadInit{"KeyLength33", kOwnDirection, CAesCipher::kEcb, 33, false},
                      BadInit{"NullKey", kOwnDirection, CAesCipher::kCbc, 32, true},
                      BadInit{"Direction2", 2, CAesCipher::kCbc, 32, false},
                      BadInit{"DirectionMinus1", -1, CAesCipher::kEcb, 16, false},
                      BadInit{"Mode2", kOwnDirection, 2, 32, false}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(AesCipher, DefaultObjectRefusesEverything) {
    CAesCipher aes;
    uint8_t block[16] = {};
    EXPECT_FALSE(aes.IsValid());
    // Input and output are the same valid, whole block, so the missing key is the only ground for
    // refusal.
    EXPECT_FALSE(aes.Encrypt(block, 16, block));
    EXPECT_FALSE(aes.Decrypt(block, 16, block));
}

// ---- Encrypt / Decrypt argument checks -----------------------------------

TEST(AesCipher, WrongDirectionOrPartialBlockWritesNothing) {
    for (int mode : {CAesCipher::kEcb, CAesCipher::kCbc}) {
        // Both objects keep their chain, which is what lets the end of the loop body notice a
        // refused call that moved it.
        CAesCipher enc(CAesCipher::kEncrypt, mode, kKey32.data(), 32, TRUE, nullptr);
        CAesCipher dec(CAesCipher::kDecrypt, mode, kKey32.data(), 32, TRUE, nullptr);
        const auto in = Counting(48);
        std::vector<uint8_t> out(48, 0xAA);
        EXPECT_FALSE(dec.Encrypt(in.data(), 16, out.data()));
        EXPECT_FALSE(enc.Decrypt(in.data(), 16, out.data()));
        // One byte, one either side of a block, and one short of three blocks: none is a multiple
        // of 16.
        for (size_t len : {size_t(1), size_t(15), size_t(17), size_t(47)}) {
            EXPECT_FALSE(enc.Encrypt(in.data(), len, out.data())) << len;
            EXPECT_FALSE(dec.Decrypt(in.data(), len, out.data())) << len;
        }
        EXPECT_EQ(out, std::vector<uint8_t>(48, 0xAA));
        // An empty length or a null input counts as success with nothing to do, unlike a partial
        // block. The buffer check below shows that nothing is written, even for the null input
        // with a length of 32.
        EXPECT_TRUE(enc.Encrypt(in.data(), 0, out.data()));
        EXPECT_TRUE(enc.Encrypt(nullptr, 32, out.data()));
        EXPECT_TRUE(dec.Decrypt(in.data(), 0, out.data()));
        EXPECT_TRUE(dec.Decrypt(nullptr, 32, out.data()));
        EXPECT_EQ(out, std::vector<uint8_t>(48, 0xAA));

        // The refused calls must not have moved the kept chain either.
        CAesCipher fresh(CAesCipher::kEncrypt, mode, kKey32.data(), 32, TRUE, nullptr);
        std::vector<uint8_t> a(32), b(32);
        // Under CBC the first block depends on the chain, so a moved chain makes a differ from b.
        // Under ECB there is no chain, and the comparison shows that the object still works.
        ASSERT_TRUE(enc.Encrypt(in.data(), 32, a.data()));
        ASSERT_TRUE(fresh.Encrypt(in.data(), 32, b.data()));
        EXPECT_EQ(a, b) << "mode " << mode;
    }
}

// ---- FIPS-197 Appendix C --------------------------------------------------

struct Fips197Example {
    // Its length selects the variant: 32, 48 or 64 hex digits give a key of 16, 24 or 32 bytes.
    const char* key;
    const char* cipher;
};

class AesFips197 : public ::testing::TestWithParam<Fips197Example> {};

TEST_P(AesFips197, AppendixCInEcb) {
    const auto key = Hex(GetParam().key);
    const auto plain = Hex("00112233445566778899aabbccddeeff");
    const auto keyLen = static_cast<uint32_t>(key.size());
    uint8_t out[16];
    CAesCipher enc(CAesCipher::kEncrypt, CAesCipher::kEcb, key.data(), keyLen, FALSE, nullptr);
    ASSERT_TRUE(enc.Encrypt(plain.data(), 16, out));
    EXPECT_EQ(ToHex(out, 16), GetParam().cipher);
    CAesCipher dec(CAesCipher::kDecrypt, CAesCipher::kEcb, key.data(), keyLen, FALSE, nullptr);
    // Decrypts over its own input, so this also checks that a single block can be processed in
    // place.
    ASSERT_TRUE(dec.Decrypt(out, 16, out));
    EXPECT_EQ(ToHex(out, 16), ToHex(plain.data(), 16));
}

INSTANTIATE_TEST_SUITE_P(
    Examples, AesFips197,
    ::testing::Values(
        Fips197Example{"000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
        Fips197Example{"000102030405060708090a0b0c0d0e0f1011121314151617",
                       "dda97ca4864cdfe06eaf70a0ec0d7191"},
        Fips197Example{"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
                       "8ea2b7ca516745bfeafc49904b496089"}));

// ---- SP 800-38A, appendix F: four blocks in ECB and CBC -----------------

struct Sp80038aExample {
    const char* what;
    int mode;
    const char* key;
    // 128 hex digits for the 64 bytes of plaintext, compared with the whole buffer after the last
    // call.
    const char* cipher;
};

class AesSp80038a : public ::testing::TestWithParam<Sp80038aExample> {};

// One call over the four blocks, then one call a block with the chain kept,
// as the link runs its frames; both directions, in place.
TEST_P(AesSp80038a, FourBlocksInOneCallAndBlockByBlock) {
    const Sp80038aExample& c = GetParam();
    const auto key = Hex(c.key);
    const auto iv = Hex("000102030405060708090a0b0c0d0e0f");
    const auto plain =
        Hex("6bc1bee22e409f96e93d7e117393172a"
            "ae2d8a571e03ac9c9eb76fac45af8e51"
            "30c81c46a35ce411e5fbc1191a0a52ef"
            "f69f2445df4f9b17ad2b417be66c3710");
    const auto keyLen = static_cast<uint32_t>(key.size());
    // ECB has no use for a vector and gets null; CBC starts from the examples' vector.
    const uint8_t* ivp = c.mode == CAesCipher::kCbc ? iv.data() : nullptr;
    // A step of 64 makes one call and a step of 16 makes four. The ciphertext must be the same,
    // which under CBC holds only if each call continues from the last block of the one before.
    for (size_t step : {size_t(64), size_t(16)}) {
        SCOPED_TRACE(step);
        // Built anew for each step, because the chain of the previous round has moved away from
        // the vector.
        CAesCipher enc(CAesCipher::kEncrypt, c.mode, key.data(), keyLen, TRUE, ivp);
        CAesCipher dec(CAesCipher::kDecrypt, c.mode, key.data(), keyLen, TRUE, ivp);
        std::vector<uint8_t> buf = plain;
        for (size_t off = 0; off < buf.size(); off += step)
            ASSERT_TRUE(enc.Encrypt(buf.data() + off, step, buf.data() + off));
        EXPECT_EQ(ToHex(buf.data(), buf.size()), c.cipher);
        // Decrypting CBC in place needs care in the cipher: each ciphertext block is combined with
        // the next one, so it has to be kept before the plaintext overwrites it.
        for (size_t off = 0; off < buf.size(); off += step)
            ASSERT_TRUE(dec.Decrypt(buf.data() + off, step, buf.data() + off));
        EXPECT_EQ(buf, plain);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Examples, AesSp80038a,
    ::testing::Values(
        Sp80038aExample{"EcbAes128", CAesCipher::kEcb, "2b7e151628aed2a6abf7158809cf4f3c",
                        "3ad77bb40d7a3660a89ecaf32466ef97f5d3d58503b9699de785895a96fdbaaf"
                        "43b1cd7f598ece23881b00e3ed0306887b0c785e27e8ad3f8223207104725dd4"},
        Sp80038aExample{"EcbAes256", CAesCipher::kEcb,
                        "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
                        "f3eed1bdb5d2a03c064b5a7e3db181f8591ccb10d410ed26dc5ba74a31362870"
                        "b6ed21b99ca6f4f9f153e7b1beafed1d23304b7a39f9f3ff067d8d8f9e24ecc7"},
        Sp80038aExample{"CbcAes128", CAesCipher::kCbc, "2b7e151628aed2a6abf7158809cf4f3c",
                        "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
                        "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"},
        Sp80038aExample{"CbcAes192", CAesCipher::kCbc,
                        "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b",
                        "4f021db243bc633d7178183a9fa071e8b4d9ada9ad7dedf4e5e738763f69145a"
                        "571b242012fb7ae07fa9baac3df102e008b0e27988598881d920a9e64f5615cd"},
        Sp80038aExample{"CbcAes256", CAesCipher::kCbc,
                        "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
                        "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
                        "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b"}),
    [](const auto& info) { return std::string(info.param.what); });

// ---- CBC chaining --------------------------------------------------------

TEST(AesCbc, KeptChainMakesSplitCallsEqualOneCall) {
    // The two encryptors are alike in key, vector and kept chain and differ only in how the 32
    // bytes are cut into calls.
    const auto iv = Counting(16, 0x40);
    const auto plain = Counting(32, 3);
    CAesCipher one(CAesCipher::kEncrypt, CAesCipher::kCbc, kKey32.data(), 32, TRUE, iv.data());
    CAesCipher two(CAesCipher::kEncrypt, CAesCipher::kCbc, kKey32.data(), 32, TRUE, iv.data());
    std::vector<uint8_t> a(32), b(32);
    ASSERT_TRUE(one.Encrypt(plain.data(), 32, a.data()));
    ASSERT_TRUE(two.Encrypt(plain.data(), 16, b.data()));
    ASSERT_TRUE(two.Encrypt(plain.data() + 16, 16, b.data() + 16));
    EXPECT_EQ(a, b);

    CAesCipher dec(CAesCipher::kDecrypt, CAesCipher::kCbc, kKey32.data(), 32, TRUE, iv.data());
    std::vector<uint8_t> p(32);
    ASSERT_TRUE(dec.Decrypt(a.data(), 16, p.data()));
    ASSERT_TRUE(dec.Decrypt(a.data() + 16, 16, p.data() + 16));
    EXPECT_EQ(p, plain);
    // Frames must be decrypted in order: the chain has moved on.
    ASSERT_TRUE(dec.Decrypt(a.data(), 16, p.data()));
    // After two blocks the chain holds the second ciphertext block instead of the vector, so
    // decrypting the first block again gives other bytes although the call itself succeeds.
    EXPECT_NE(std::vector<uint8_t>(p.begin(), p.begin() + 16),
              std::vector<uint8_t>(plain.begin(), plain.begin() + 16));
}

// With the keep flag FALSE a repeated call must give a repeated result, in both directions.
TEST(AesCbc, WithoutKeptChainEveryCallRestartsFromTheVector) {
    const auto iv = Counting(16, 0x40);
    const auto plain = Counting(16, 3);
    CAesCipher enc(CAesCipher::kEncrypt, CAesCipher::kCbc, kKey32.data(), 32, FALSE, iv.data());
    CAesCipher dec(CAesCipher::kDecrypt, CAesCipher::kCbc, kKey32.data(), 32, FALSE, iv.data());
    std::vector<uint8_t> c1(16), c2(16), p(16);
    ASSERT_TRUE(enc.Encrypt(plain.data(), 16, c1.data()));
    ASSERT_TRUE(enc.Encrypt(plain.data(), 16, c2.data()));
    EXPECT_EQ(c1, c2);
    ASSERT_TRUE(dec.Decrypt(c1.data(), 16, p.data()));
    // The second result overwrites the first and is the one compared: a chain left on c1 by the
    // first call would spoil it.
    ASSERT_TRUE(dec.Decrypt(c1.data(), 16, p.data()));
    EXPECT_EQ(p, plain);
    // ... and that vector really is used: CBC differs from ECB on block one.
    CAesCipher ecb(CAesCipher::kEncrypt, CAesCipher::kEcb, kKey32.data(), 32, FALSE, nullptr);
    std::vector<uint8_t> e(16);
    ASSERT_TRUE(ecb.Encrypt(plain.data(), 16, e.data()));
    EXPECT_NE(e, c1);
}

TEST(AesCbc, NullVectorIsTheZeroVector) {
    const uint8_t zero[16] = {};
    const auto plain = Counting(64, 9);
    // Each length takes the first bytes of the same 32-byte key. Four blocks are encrypted, so the
    // chain after the first block is compared as well.
    for (uint32_t keyLen : {16u, 24u, 32u}) {
        CAesCipher a(CAesCipher::kEncrypt, CAesCipher::kCbc, kKey32.data(), keyLen, TRUE, zero);
        CAesCipher b(CAesCipher::kEncrypt, CAesCipher::kCbc, kKey32.data(), keyLen, TRUE, nullptr);
        std::vector<uint8_t> x(64), y(64);
        ASSERT_TRUE(a.Encrypt(plain.data(), 64, x.data()));
        ASSERT_TRUE(b.Encrypt(plain.data(), 64, y.data()));
        EXPECT_EQ(x, y) << keyLen;
    }
}

// The key must not outlive the object: the wireless client deletes its
// ciphers when the connection ends. The key schedule lives in the library's
// memory, so every block the library allocates is watched: while the cipher
// lives one of them holds the key, and every block freed must hold it no
// longer (nor may the object itself).
namespace keywatch {

// Placed in front of each allocation. The alignment of bytes puts them at a multiple of the
// strictest standard alignment, so the address handed out is as well aligned as one from malloc.
// The array of one stands for as many bytes as were asked for.
struct Block {
    // The size as requested, which tells the scans how far to read and Realloc how much to copy.
    size_t size;
    alignas(std::max_align_t) unsigned char bytes[1];
};

// Guards the three variables below, since the library may allocate and free on any thread.
std::mutex lock;
// Addresses as handed out, not those of the headers. It is defined above installed because
// initialisation within a file runs in order, and Malloc may insert here as soon as the hooks are
// in place. Its own nodes come from operator new, so inserting does not call the hooks again.
std::set<void*> live;
// Empty means that nothing is being looked for: Holds then answers false for any block.
std::vector<uint8_t> key;
int freedWithKey = 0;

// Looks for the whole key at any offset, not just at the start. A block shorter than the key
// cannot match, and search returns the end when it finds nothing.
bool Holds(const void* p, size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    return !key.empty() && n >= key.size() &&
           std::search(b, b + n, key.begin(), key.end()) != b + n;
}

// Valid only for addresses that Malloc below has returned; for any other pointer the step back
// lands on memory that is no header.
Block* Header(void* p) {
    return reinterpret_cast<Block*>(static_cast<unsigned char*>(p) - offsetof(Block, bytes));
}

void* Malloc(size_t n, const char*, int) {
    // A request for 0 bytes still gets one, so the result is a real address, but the recorded size
    // stays 0.
    auto* b = static_cast<Block*>(std::malloc(offsetof(Block, bytes) + (n ? n : 1)));
    if (!b) return nullptr;
    b->size = n;
    std::lock_guard<std::mutex> g(lock);
    live.insert(b->bytes);
    return b->bytes;
}

void Free(void* p, const char*, int) {
    if (!p) return;
    Block* b = Header(p);
    {
        std::lock_guard<std::mutex> g(lock);
        // The scan has to happen before the memory goes back, while its bytes may still be read.
        // Dropping the address from the set also comes before std::free: otherwise another thread
        // could be given the same address and have its new entry erased.
        if (Holds(p, b->size)) ++freedWithKey;
        live.erase(p);
    }
    std::free(b);
}

// Moves the block every time instead of growing it in place, so the old bytes pass through Free
// and are scanned like any other block.
void* Realloc(void* p, size_t n, const char* file, int line) {
    if (n == 0) {
        Free(p, file, line);
        return nullptr;
    }
    void* q = Malloc(n, file, line);
    // If the new block cannot be had, the old one stays untouched and live, as with the standard
    // realloc.
    if (q && p) {
        // Copies the smaller of the two sizes: growing from 32 to 64 bytes copies 32, and
        // shrinking from 64 to 32 copies 32 as well.
        std::memcpy(q, p, std::min(n, Header(p)->size));
        Free(p, file, line);
    }
    return q;
}

// Before main, so that the library has allocated nothing yet.
const bool installed = CRYPTO_set_mem_functions(Malloc, Realloc, Free) == 1;

bool AnyLiveBlockHoldsKey() {
    // Held for the whole walk, so no block can be freed by another thread while its bytes are
    // being read.
    std::lock_guard<std::mutex> g(lock);
    for (void* p : live)
        if (Holds(p, Header(p)->size)) return true;
    return false;
}

}  // namespace keywatch

TEST(AesCipher, DestructorWipesTheKey) {
    // The library accepts other memory functions only before its first allocation. If that was
    // missed, the checks below would see no blocks and prove nothing, so the test fails here.
    ASSERT_TRUE(keywatch::installed) << "the library's memory cannot be watched";
    // A key of its own, so no other test's blocks can match.
    const auto key = Counting(32, 0x5C);
    for (int dir : {CAesCipher::kEncrypt, CAesCipher::kDecrypt}) {
        SCOPED_TRACE(dir);
        {
            std::lock_guard<std::mutex> g(keywatch::lock);
            // Matching is off while the cipher is built and used; the search starts further down,
            // once the key is in place.
            keywatch::key.clear();
            keywatch::freedWithKey = 0;
        }
        // Raw storage outlives the object placed in it, so its bytes can still be examined after
        // the destructor has run. It also means that the destructor must be called by hand.
        alignas(CAesCipher) unsigned char storage[sizeof(CAesCipher)];
        auto* aes = new (storage) CAesCipher(dir, CAesCipher::kCbc, key.data(), 32, TRUE, nullptr);
        std::vector<uint8_t> frame(64, 0x11);
        ASSERT_TRUE(dir == CAesCipher::kEncrypt
                        ? aes->Encrypt(frame.data(), frame.size(), frame.data())
                        : aes->Decrypt(frame.data(), frame.size(), frame.data()));
        {
            std::lock_guard<std::mutex> g(keywatch::lock);
            keywatch::key = key;
        }
        // Proves that the watch works: had no live block held the key, the checks after the
        // destructor would pass for nothing. The decrypting pass has no such proof, since its
        // schedule need not contain the key as it was given.
        if (dir == CAesCipher::kEncrypt) {
            // Round key 0 of the encryption schedule is the key itself.
            ASSERT_TRUE(keywatch::AnyLiveBlockHoldsKey())
                << "the check does not see the key schedule";
        }
        // Checked before the destructor too: the object itself must not carry a copy of the key
        // even while it is in use.
        EXPECT_FALSE(keywatch::Holds(storage, sizeof storage));
        aes->~CAesCipher();
        EXPECT_FALSE(keywatch::Holds(storage, sizeof storage));
        EXPECT_FALSE(keywatch::AnyLiveBlockHoldsKey());
        // Taken only after AnyLiveBlockHoldsKey has returned, because that function takes the same
        // lock and a std::mutex cannot be locked twice by one thread.
        std::lock_guard<std::mutex> g(keywatch::lock);
        EXPECT_EQ(keywatch::freedWithKey, 0) << "a block was freed with the key in it";
        // Switches the search off again, so later tests are not matched against this key.
        keywatch::key.clear();
    }
}

// ---- SHA-1 ---------------------------------------------------------------

TEST(Sha1, Fips180Examples) {
    const std::string abc = "abc";
    const std::string two = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    EXPECT_EQ(ToHex(Sha1Bytes(abc.data(), abc.size())), "a9993e364706816aba3e25717850c26c9cd0d89d");
    // 56 bytes: the length no longer fits, so padding takes a second block.
    EXPECT_EQ(ToHex(Sha1Bytes(two.data(), two.size())), "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
    // No data at all and an existing buffer with length 0 must both give the digest of the empty
    // message.
    EXPECT_EQ(ToHex(Sha1Bytes(nullptr, 0)), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(ToHex(Sha1Bytes(abc.data(), 0)), "da39a3ee5e6b4b0d3255bfef95601890afd80709");

    // 1,000,000 is exactly 15,625 blocks of 64 bytes, so the padding fills a block of its own.
    const std::string million(1000000, 'a');
    EXPECT_EQ(ToHex(Sha1Bytes(million.data(), million.size())),
              "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

TEST(Sha1, PiecesGiveTheDigestOfTheWhole) {
    // 130 bytes are two full blocks and two bytes more, so the splits below fall before, on and
    // after both block borders.
    const auto msg = Counting(130, 5);
    const Sha1Digest whole = Sha1Bytes(msg.data(), msg.size());
    {
        CSha1 sha;
        sha.Update(msg.data(), 32);
        sha.Update(msg.data() + 32, 20);
        // 32 + 20 = 52 bytes stay within one block, with room for the padding's 9 bytes.
        EXPECT_EQ(sha.GetDigest(), Sha1Bytes(msg.data(), 52));
    }
    // Every split point, and a zero-length piece in the middle.
    for (size_t split = 0; split <= msg.size(); ++split) {
        CSha1 sha;
        sha.Update(msg.data(), split);
        sha.Update(msg.data(), 0);
        sha.Update(msg.data() + split, msg.size() - split);
        EXPECT_EQ(sha.GetDigest(), whole) << "split at " << split;
    }
}

TEST(Sha1, InitStartsAFreshMessageAndFinalIsStable) {
    // 62 bytes: no room is left in the first block for the padding and the length.
    const std::string a = "the first message, long enough to carry into a second block...";
    const std::string b = "abc";
    CSha1 sha;
    sha.Update(a.data(), a.size());
    // GetDigest finishes the message itself; no call to Final is needed before it.
    const Sha1Digest first = sha.GetDigest();
    EXPECT_EQ(first, Sha1Bytes(a.data(), a.size()));
    // The digest stays put: a second Final or GetDigest, or late input, must
    // not pad or compress again.
    sha.Final();
    sha.Update(b.data(), b.size());
    EXPECT_EQ(sha.GetDigest(), first);

    // Only Init makes the object accept input again, and nothing of the first message may remain
    // in the new digest.
    sha.Init();
    sha.Update(b.data(), b.size());
    EXPECT_EQ(ToHex(sha.GetDigest()), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST(Sha1StringUtf16, HashesLittleEndianCodeUnitsWithoutTerminator) {
    const uint8_t abc[] = {0x61, 0x00, 0x62, 0x00, 0x63, 0x00};
    EXPECT_EQ(Sha1StringUtf16(u"abc"), Sha1Bytes(abc, sizeof abc));
    EXPECT_EQ(Sha1StringUtf16(u""), Sha1Bytes(nullptr, 0));

    // A high byte shows the byte order: U+00E9 and U+20AC (the euro sign that
    // the ANSI code page puts at 0x80).
    const uint8_t accented[] = {0xE9, 0x00, 0xAC, 0x20};
    // Written low byte first, U+20AC is AC 20. With plain ASCII text the high bytes are all zero,
    // and a conversion through a code page could go unnoticed.
    EXPECT_EQ(Sha1StringUtf16(u"\u00e9\u20ac"), Sha1Bytes(accented, sizeof accented));

    // Longer than any internal buffer, with odd code units.
    std::u16string text;
    std::vector<uint8_t> bytes;
    for (int i = 0; i < 1000; ++i) {
        // The sum stays below 65,536, so the cast loses nothing. For i = 1 it is 0x0102, hashed as
        // 02 01. Some values are lone surrogates, such as 0xD9B0 for i = 216, which must be hashed
        // as they stand and not replaced.
        char16_t unit = static_cast<char16_t>(0x0101 * (i % 251) + i);
        text += unit;
        bytes.push_back(static_cast<uint8_t>(unit & 0xFF));
        bytes.push_back(static_cast<uint8_t>(unit >> 8));
    }
    EXPECT_EQ(Sha1StringUtf16(text), Sha1Bytes(bytes.data(), bytes.size()));
}

}  // namespace
