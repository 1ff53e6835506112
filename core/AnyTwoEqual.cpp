/*
 * Finds a duplicate by sorting: fewer than 512 keys are copied and sorted outright, while more go
 * through a two-pass radix sort on bits 42 to 63, after which runs alike in those bits are sorted
 * in full and searched for equal neighbours.
 */
#include "core/AnyTwoEqual.h"

#include <algorithm>
#include <cstddef>
#include <utility>

bool AnyTwoEqual(const std::vector<uint64_t>& keys) {
    const size_t n = keys.size();
    if (n < 512) {
        std::vector<uint64_t> sorted(keys);
        std::sort(sorted.begin(), sorted.end());
        return std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end();
    }
    constexpr int kDigit = 11, kLow = 64 - 2 * kDigit;
    constexpr size_t kBuckets = size_t(1) << kDigit;
    std::vector<uint32_t> low(kBuckets, 0), high(kBuckets, 0);
    for (uint64_t key : keys) {
        ++low[(key >> kLow) & (kBuckets - 1)];
        ++high[key >> (kLow + kDigit)];
    }
    // Turns counts into the first index of each bucket: {2, 0, 3} becomes {0, 2, 2}.
    auto starts = [](std::vector<uint32_t>& count) {
        uint32_t at = 0;
        for (uint32_t& c : count) at += std::exchange(c, at);
    };
    starts(low);
    starts(high);
    std::vector<uint64_t> once(n), twice(n);
    for (uint64_t key : keys) once[low[(key >> kLow) & (kBuckets - 1)]++] = key;
    // Keys are taken in the low digit's order and keep it within a bucket, so both digits end up
    // sorted.
    for (uint64_t key : once) twice[high[key >> (kLow + kDigit)]++] = key;
    for (size_t i = 1; i < n;) {
        if ((twice[i] ^ twice[i - 1]) >> kLow) {
            ++i;
            continue;
        }
        const size_t begin = i - 1;
        size_t end = i + 1;
        while (end < n && !((twice[end] ^ twice[begin]) >> kLow)) ++end;
        std::sort(twice.begin() + ptrdiff_t(begin), twice.begin() + ptrdiff_t(end));
        if (std::adjacent_find(twice.begin() + ptrdiff_t(begin), twice.begin() + ptrdiff_t(end)) !=
            twice.begin() + ptrdiff_t(end))
            return true;
        // The key at end differs from the one before it in the top bits, so no pair is missed.
        i = end;
    }
    return false;
}
