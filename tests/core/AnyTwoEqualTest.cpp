#include "core/AnyTwoEqual.h"
#include "core/FlatSet.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

// Distinct keys spread over the high bits, as the callers' are.
std::vector<uint64_t> Spread(size_t n) {
    std::vector<uint64_t> keys;
    for (size_t i = 0; i < n; ++i) keys.push_back(FibonacciHash(i + 1));
    return keys;
}

}  // namespace

// Small and large sets (either side of the plain sort), likeness first,
// last, side by side or far apart, and keys that share their top bits
// without being equal, in runs where the equal ones do not come together.
TEST(AnyTwoEqual, FindsTheOneLikenessWhereverItLies) {
    struct Case {
        std::string what;
        std::vector<uint64_t> keys;
        bool expected;
    };
    std::vector<Case> cases = {
        {"none", {}, false},
        {"one", {7}, false},
        {"two alike", {7, 7}, true},
        {"two apart", {7, 8}, false},
    };
    for (size_t n : {511u, 512u, 5000u, 100000u}) {
        const std::string size = std::to_string(n) + " keys";
        cases.push_back({size + ", all distinct", Spread(n), false});
        for (auto [from, to] :
             {std::pair{size_t(0), n - 1}, {n - 2, n - 1}, {n / 3, n / 2}, {n - 1, 0}}) {
            std::vector<uint64_t> keys = Spread(n);
            keys[to] = keys[from];
            cases.push_back({size + ", " + std::to_string(from) + " again at " + std::to_string(to),
                             keys, true});
        }
        // Keys alike in their top 22 bits (and in their low ones) but not all:
        // a run of them, with an equal pair at its two ends or none.
        std::vector<uint64_t> run = Spread(n);
        const uint64_t top = run[n / 2] & ~((uint64_t(1) << 42) - 1);
        for (size_t k = 0; k < 10; ++k) run[n / 4 + k * (n / 40)] = top | (uint64_t(k) << 20) | 5;
        cases.push_back({size + ", a run alike in its top bits", run, false});
        run[n / 4 + 9 * (n / 40)] = run[n / 4];
        cases.push_back({size + ", a run alike in its top bits, with an equal pair", run, true});
    }
    // Random keys: the answer of a plain sort.
    std::mt19937_64 random(42);
    for (int round = 0; round < 4; ++round) {
        std::vector<uint64_t> keys(30000);
        for (uint64_t& key : keys)
            key = random() & (round < 2 ? ~uint64_t(0) : 0xFFFF00000000FFFFull);
        std::vector<uint64_t> sorted = keys;
        std::sort(sorted.begin(), sorted.end());
        const bool alike = std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end();
        cases.push_back({"random keys, round " + std::to_string(round), keys, alike});
    }
    for (const Case& c : cases) EXPECT_EQ(AnyTwoEqual(c.keys), c.expected) << c.what;
}
