/*
 * Runs CompareVersionText over a table of pairs: numeric parts compare by value, so 1.10 beats
 * 1.9, absent trailing parts count as zero, and outer blanks and letter case do not matter.
 */
#include "exchange/device/VersionText.h"

#include <gtest/gtest.h>

namespace {

TEST(VersionTextTest, PartsCompareAsNumbersThenAsText) {
    struct Case {
        const char* a;
        const char* b;
        int expected;
    };
    const Case cases[] = {
        {"1.10.0.0", "1.9.0.0", 1},  {"1.9.0.0", "1.10.0.0", -1},   {"2.0.0.0", "2.0.0.0", 0},
        {"2.0", "2.0.0.0", 0},       {"2.0.0.1", "2.0", 1},         {"", "1.0.0.0", -1},
        {"1.0.beta", "1.0.5", 1},  // a part that is no number sorts after the numbers
        {"1.0.Beta", "1.0.beta", 0}, {"1.0.alpha", "1.0.beta", -1}, {" 3.1 ", "3.1.0.0", 0},
        {"10", "9.99.99.99", 1},
    };
    for (const Case& c : cases) {
        // The match is exact, so a result of 2 would fail where 1 is expected.
        EXPECT_EQ(CompareVersionText(QString::fromLatin1(c.a), QString::fromLatin1(c.b)),
                  c.expected)
            << c.a << " vs " << c.b;
    }
}

}  // namespace
