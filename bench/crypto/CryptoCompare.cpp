// The link's cipher and digest and the database's CRC-32 as the program runs
// them (OpenSSL and zlib behind CAesCipher, CSha1 and CCrc32) beside the hand
// code they replaced, in the same process over the same bytes.
//
// First both must give the same bytes on 1,000 random inputs each (random
// keys, vectors, lengths and pieces); then each case is timed in alternating
// rounds, hand code and library, and the driver prints the median rate of
// each and the ratio (hand time / library time). Sizes: a 2 KB frame and a
// 1 MB upgrade file for AES-256-CBC (in place, chain kept, as the link runs
// frames); 64 bytes (the login proof), 2 KB and 1 MB for SHA-1; an index
// entry (36 bytes), a 4 KB block and 1 MB for the CRC-32.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bench/crypto/HandCrypto.h"
#include "core/Crc32.h"
#include "exchange/wireless/AesCipher.h"
#include "exchange/wireless/Sha1.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Random(std::mt19937& rng, size_t n) {
    Bytes v(n);
    for (auto& b : v) b = static_cast<uint8_t>(rng());
    return v;
}

int failures = 0;

void Check(bool same, const char* what, int round) {
    if (!same && failures++ < 10) std::printf("DIFFERENT: %s, input %d\n", what, round);
}

// Same bytes from both on random inputs.
void Agree() {
    std::mt19937 rng(20261217);
    for (int round = 0; round < 1000; ++round) {
        const Bytes key = Random(rng, 32);
        const Bytes iv = Random(rng, 16);
        const Bytes plain = Random(rng, 16 * (rng() % 200 + 1));
        Bytes a = plain, b = plain;
        CAesCipher lib(CAesCipher::kEncrypt, CAesCipher::kCbc, key.data(), 32, TRUE, iv.data());
        hand::Aes old(hand::Aes::kEncrypt, hand::Aes::kCbc, key.data(), 32, TRUE, iv.data());
        // Two calls: the kept chain must run on alike.
        const size_t cut = 16 * (rng() % (plain.size() / 16 + 1));
        lib.Encrypt(a.data(), cut, a.data());
        lib.Encrypt(a.data() + cut, a.size() - cut, a.data() + cut);
        old.Encrypt(b.data(), cut, b.data());
        old.Encrypt(b.data() + cut, b.size() - cut, b.data() + cut);
        Check(a == b, "AES-256-CBC encrypt", round);
        CAesCipher libDec(CAesCipher::kDecrypt, CAesCipher::kCbc, key.data(), 32, TRUE, iv.data());
        hand::Aes oldDec(hand::Aes::kDecrypt, hand::Aes::kCbc, key.data(), 32, TRUE, iv.data());
        libDec.Decrypt(plain.data(), plain.size(), a.data());
        oldDec.Decrypt(plain.data(), plain.size(), b.data());
        Check(a == b, "AES-256-CBC decrypt", round);

        const Bytes msg = Random(rng, round % 10 == 0 ? rng() % 5000 : rng() % 200);
        CSha1 sha;
        hand::Sha1 oldSha;
        for (size_t off = 0; off < msg.size();) {
            const size_t n = std::min<size_t>(msg.size() - off, rng() % 150);
            sha.Update(msg.data() + off, n);
            oldSha.Update(msg.data() + off, n);
            off += n;
        }
        const Sha1Digest d1 = sha.GetDigest();
        const hand::Sha1Digest d2 = oldSha.GetDigest();
        Check(std::memcmp(d1.data(), d2.data(), d1.size()) == 0, "SHA-1", round);

        const size_t half = msg.size() / 2;
        Check(Crc32(msg.data(), msg.size()) == hand::Crc32(msg.data(), msg.size()), "CRC-32",
              round);
        const DWORD a1 = Crc32(msg.data(), half);
        const DWORD b1 = Crc32(msg.data() + half, msg.size() - half);
        Check(Crc32Combine(a1, b1, msg.size() - half) ==
                      hand::Crc32Combine(a1, b1, msg.size() - half) &&
                  CCrc32Combiner(msg.size() - half)(a1, b1) ==
                      hand::Crc32Combiner(msg.size() - half)(a1, b1),
              "CRC-32 combination", round);
    }
}

double Seconds(const std::function<void()>& work, int times) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < times; ++i) work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

volatile uint32_t sink;

// Alternating rounds of about 40 ms each way; rates in MB/s from the median.
void Compare(const char* what, size_t bytes, const std::function<void()>& old,
             const std::function<void()>& lib) {
    const int times = int(std::max<size_t>(1, (32u << 20) / bytes / 8));
    old();
    lib();
    std::vector<double> oldRounds, libRounds;
    for (int r = 0; r < 9; ++r) {
        oldRounds.push_back(Seconds(old, times));
        libRounds.push_back(Seconds(lib, times));
    }
    const double o = Median(oldRounds), l = Median(libRounds);
    const double mb = double(bytes) * times / 1e6;
    std::printf("%-26s %8zu B   hand %9.1f MB/s   library %9.1f MB/s   ratio %5.2fx\n", what, bytes,
                mb / o, mb / l, o / l);
}

const uint8_t kKey[32] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                          17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

}  // namespace

int main() {
    Agree();
    if (failures) {
        std::printf("the library and the hand code differ (%d inputs)\n", failures);
        return 1;
    }
    std::printf(
        "same bytes on 1000 random inputs each (AES-256-CBC both ways, SHA-1, "
        "CRC-32 and its combination)\n\n");

    std::mt19937 rng(7);
    for (size_t n : {size_t(2048), size_t(1) << 20}) {
        Bytes buf = Random(rng, n);
        CAesCipher lib(CAesCipher::kEncrypt, CAesCipher::kCbc, kKey, 32, TRUE, nullptr);
        hand::Aes old(hand::Aes::kEncrypt, hand::Aes::kCbc, kKey, 32, TRUE, nullptr);
        Compare(
            "AES-256-CBC encrypt", n, [&] { old.Encrypt(buf.data(), n, buf.data()); },
            [&] { lib.Encrypt(buf.data(), n, buf.data()); });
        CAesCipher libDec(CAesCipher::kDecrypt, CAesCipher::kCbc, kKey, 32, TRUE, nullptr);
        hand::Aes oldDec(hand::Aes::kDecrypt, hand::Aes::kCbc, kKey, 32, TRUE, nullptr);
        Compare(
            "AES-256-CBC decrypt", n, [&] { oldDec.Decrypt(buf.data(), n, buf.data()); },
            [&] { libDec.Decrypt(buf.data(), n, buf.data()); });
    }
    for (size_t n : {size_t(64), size_t(2048), size_t(1) << 20}) {
        const Bytes buf = Random(rng, n);
        Compare(
            "SHA-1", n, [&] { sink = hand::Sha1Bytes(buf.data(), n)[0]; },
            [&] { sink = Sha1Bytes(buf.data(), n)[0]; });
    }
    for (size_t n : {size_t(36), size_t(4096), size_t(1) << 20}) {
        const Bytes buf = Random(rng, n);
        Compare(
            "CRC-32", n, [&] { sink = hand::Crc32(buf.data(), n); },
            [&] { sink = Crc32(buf.data(), n); });
    }
    return 0;
}
