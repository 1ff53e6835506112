// The CRC-32 of the database files against known vectors and zlib.
#include "core/Crc32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <vector>

// Checks one-shot, incremental and combined CRC-32 results against each other, first on fixed
// strings, then on seeded random buffers with zlib as the reference. A buffer cut in two must give
// the whole buffer's CRC by every route: combining the two CRCs, resuming an accumulator from the
// first, or feeding it both pieces.
TEST(Crc32, KnownVectors) {
    EXPECT_EQ(Crc32("abc", 3), 0x352441C2u);
    EXPECT_EQ(Crc32("123456789", 9), 0xCBF43926u);
    EXPECT_EQ(Crc32(nullptr, 5), 0u);
    EXPECT_EQ(Crc32("abc", 0), 0u);
    CCrc32 acc;
    acc.Reset();
    acc.Update("a", 1);
    acc.Update(nullptr, 3);  // ignored
    acc.Update("bc", 2);
    EXPECT_EQ(acc.GetValue(), 0x352441C2u);
}

TEST(Crc32, AgreesWithZlibAndCombines) {
    std::mt19937 rng(7);
    for (size_t len : {1u, 35u, 36u, 255u, 4096u, 100000u}) {
        std::vector<unsigned char> b(len);
        for (auto& x : b) x = static_cast<unsigned char>(rng());
        const uLong z = crc32(0, b.data(), uInt(len));
        EXPECT_EQ(Crc32(b.data(), len), z) << len;
        // The end cuts leave one side empty, whose CRC is 0; for a length of 1, len / 3 is 0 too.
        for (size_t cut : {size_t(0), len / 3, len}) {
            const DWORD a = Crc32(b.data(), cut);
            const DWORD c = Crc32(b.data() + cut, len - cut);
            EXPECT_EQ(Crc32Combine(a, c, len - cut), z) << len << " cut " << cut;
            EXPECT_EQ(CCrc32Combiner(len - cut)(a, c), z) << len << " cut " << cut;
            CCrc32 acc;
            // Resumes from a finished CRC, so only the bytes after the cut are fed in.
            acc.SetValue(a);
            acc.Update(b.data() + cut, len - cut);
            EXPECT_EQ(acc.GetValue(), z) << len << " cut " << cut;
        }
    }
}

// Eight bytes at a time: every start alignment, every tail length, and pieces
// of the accumulator that split a step.
TEST(Crc32, AgreesWithZlibAtEveryAlignmentAndSplit) {
    std::mt19937 rng(11);
    std::vector<unsigned char> b(64);
    for (auto& x : b) x = static_cast<unsigned char>(rng());
    // Eight consecutive starts cover every address modulo 8, wherever the vector's storage begins.
    for (size_t start = 0; start < 8; ++start) {
        for (size_t len = 0; start + len <= b.size(); ++len) {
            const DWORD z = len ? DWORD(crc32(0, b.data() + start, uInt(len))) : 0;
            EXPECT_EQ(Crc32(b.data() + start, len), z) << start << "+" << len;
            CCrc32 acc;
            // A length of 16 splits into 9 and 7, off the eight-byte step; lengths up to 2 leave
            // the second piece empty.
            const size_t cut = len / 2 + 1 < len ? len / 2 + 1 : len;
            acc.Update(b.data() + start, cut);
            acc.Update(b.data() + start + cut, len - cut);
            if (len) {
                EXPECT_EQ(acc.GetValue(), z) << start << "+" << len << " cut " << cut;
            }
        }
    }
}
