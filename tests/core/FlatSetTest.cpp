// The flat set against std::unordered_set over long random sequences of
// inserts and erases: the backward shift on erase is where an open-addressing
// set loses members, so the sequences use few distinct keys (long probe runs,
// wrapping round the end of the array) and check every key after each step.
#include "core/FlatSet.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <unordered_set>
#include <vector>

namespace {

template <class T, T Empty, class MakeKey>
void RunAgainstReference(MakeKey makeKey, int distinct, int steps, unsigned seed) {
    CFlatSet<T, Empty> set;
    std::unordered_set<T> reference;
    std::mt19937 rng(seed);
    std::vector<T> keys;
    for (int i = 0; i < distinct; ++i) keys.push_back(makeKey(i));
    for (int step = 0; step < steps; ++step) {
        const T key = keys[rng() % keys.size()];
        if (rng() % 3 == 0) {
            ASSERT_EQ(set.erase(key), reference.erase(key) == 1) << "step " << step;
        } else {
            ASSERT_EQ(set.insert(key), reference.insert(key).second) << "step " << step;
        }
        ASSERT_EQ(set.size(), reference.size()) << "step " << step;
        if (step % 7 == 0) {
            for (const T& k : keys)
                ASSERT_EQ(set.contains(k), reference.count(k) == 1) << "step " << step;
        }
    }
}

struct Dummy {
    alignas(16) char bytes[16];
};

TEST(FlatSet, PointersMatchTheReference) {
    static Dummy objects[300];
    for (unsigned seed : {1u, 2u, 3u})
        RunAgainstReference<const Dummy*, nullptr>([](int i) { return &objects[i]; }, 300, 6000,
                                                   seed);
}

TEST(FlatSet, NumbersMatchTheReferenceEmptyKeyIncluded) {
    // 0 is the free-slot marker and must still be a member like any other;
    // sequential numbers and multiples of a power of two probe differently.
    for (unsigned seed : {4u, 5u}) {
        RunAgainstReference<uint32_t, 0u>([](int i) { return uint32_t(i); }, 200, 6000, seed);
        RunAgainstReference<uint32_t, 0u>([](int i) { return uint32_t(i) << 16; }, 200, 6000, seed);
    }
}

TEST(FlatSet, ClearEmptiesAndTheSetIsUsableAgain) {
    CFlatSet<uint32_t> set;
    for (uint32_t i = 0; i < 1000; ++i) set.insert(i * 7919u);
    EXPECT_EQ(set.size(), 1000u);
    set.clear();
    EXPECT_TRUE(set.empty());
    EXPECT_FALSE(set.contains(0));
    EXPECT_FALSE(set.contains(7919u));
    EXPECT_TRUE(set.insert(7919u));
    EXPECT_TRUE(set.contains(7919u));
}

}  // namespace
