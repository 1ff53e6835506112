// DATE <-> SYSTEMTIME <-> FILETIME.
#include "platform/com/Variant.h"

#include <gtest/gtest.h>

namespace {

// Converts between DATE, SYSTEMTIME and FILETIME in both directions and compares the results field
// by field with known values. A DATE counts days from 1899-12-30, with the time of day in its
// fraction, and resolves to whole seconds here; a FILETIME keeps milliseconds. The inputs come
// from st, which casts each field without a range check, so that impossible dates such as month 13
// reach the functions under test. It leaves wDayOfWeek at zero, so expected weekdays are listed
// apart.
SYSTEMTIME st(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
    SYSTEMTIME t{};
    t.wYear = WORD(y);
    t.wMonth = WORD(mo);
    t.wDay = WORD(d);
    t.wHour = WORD(h);
    t.wMinute = WORD(mi);
    t.wSecond = WORD(s);
    t.wMilliseconds = WORD(ms);
    return t;
}

// dayOfWeek runs from 0 for Sunday to 6 for Saturday and is checked only on the way back from a
// DATE.
struct Known {
    SYSTEMTIME t;
    DATE d;
    int dayOfWeek;
};

// Below zero the whole part counts days backwards, but the fraction still counts forward from
// midnight: -1.25 is day -1, 1899-12-29, at 06:00, and -2.75 is 1899-12-28 at 18:00. The row for
// 61.0 follows from 2.0 plus 31 days of January and 28 of February.
const Known kKnown[] = {
    {st(1899, 12, 30), 0.0, 6},
    {st(1899, 12, 31), 1.0, 0},
    {st(1900, 1, 1), 2.0, 1},
    {st(1900, 1, 1, 12), 2.5, 1},
    {st(1900, 1, 2, 6), 3.25, 2},
    {st(1899, 12, 30, 6), 0.25, 6},
    {st(1899, 12, 29, 6), -1.25, 5},
    {st(1899, 12, 29), -1.0, 5},
    {st(1899, 12, 28, 18), -2.75, 4},
    {st(1900, 3, 1), 61.0, 4},  // 1900 is not a leap year
    {st(2000, 2, 29), 36585.0, 2},
    {st(2020, 1, 1), 43831.0, 3},
    {st(100, 1, 1), -657434.0, 5},
    {st(9999, 12, 31), 2958465.0, 5},
    {st(9999, 12, 31, 23, 59, 59), 2958465.0 + 86399.0 / 86400, 5},
};

TEST(DateTime, KnownValuesBothWays) {
    for (const Known& k : kKnown) {
        // No row expects 12345, so a call that returns TRUE without writing d is caught.
        DATE d = 12345;
        ASSERT_TRUE(SystemTimeToVariantTime(&k.t, &d)) << k.t.wYear << "-" << k.t.wMonth;
        EXPECT_DOUBLE_EQ(d, k.d) << k.t.wYear << "-" << k.t.wMonth << "-" << k.t.wDay;
        SYSTEMTIME back{};
        ASSERT_TRUE(VariantTimeToSystemTime(k.d, &back)) << k.d;
        EXPECT_EQ(back.wYear, k.t.wYear) << k.d;
        EXPECT_EQ(back.wMonth, k.t.wMonth) << k.d;
        EXPECT_EQ(back.wDay, k.t.wDay) << k.d;
        EXPECT_EQ(back.wHour, k.t.wHour) << k.d;
        EXPECT_EQ(back.wMinute, k.t.wMinute) << k.d;
        EXPECT_EQ(back.wSecond, k.t.wSecond) << k.d;
        EXPECT_EQ(back.wMilliseconds, 0) << k.d;
        EXPECT_EQ(back.wDayOfWeek, k.dayOfWeek) << k.d;
    }
}

TEST(DateTime, EverySecondOfADayRoundTrips) {
    for (double day : {-700.0, -1.0, 0.0, 44000.0}) {
        for (int s = 0; s < 86400; s += 1) {
            SYSTEMTIME t{};
            t.wYear = 1;  // overwritten
            // The fraction is a magnitude, so on negative days it is subtracted: day -1 with s =
            // 21600 gives -1.25, which is 06:00 on that same day.
            double d = day < 0 ? day - s / 86400.0 : day + s / 86400.0;
            ASSERT_TRUE(VariantTimeToSystemTime(d, &t));
            ASSERT_EQ(t.wHour * 3600 + t.wMinute * 60 + t.wSecond, s) << d;
            DATE back;
            ASSERT_TRUE(SystemTimeToVariantTime(&t, &back));
            ASSERT_DOUBLE_EQ(back, d);
        }
    }
}

TEST(DateTime, RoundsToTheNearestSecond) {
    SYSTEMTIME t;
    // Half a second rounds up to second 1, while 0.49 of a second falls back to 0.
    ASSERT_TRUE(VariantTimeToSystemTime(2.0 + 0.5 / 86400, &t));
    EXPECT_EQ(t.wSecond, 1);
    ASSERT_TRUE(VariantTimeToSystemTime(2.0 + 0.49 / 86400, &t));
    EXPECT_EQ(t.wSecond, 0);
    // Just short of midnight rounds into the next day, also before 1899-12-30.
    ASSERT_TRUE(VariantTimeToSystemTime(1.0 + 86399.6 / 86400, &t));
    EXPECT_EQ(t.wYear, 1900);
    EXPECT_EQ(t.wMonth, 1);
    EXPECT_EQ(t.wDay, 1);
    EXPECT_EQ(t.wHour, 0);
    // This is 1899-12-29 at 23:59:59.6, so the carry must go forward in time to 12-30, which is
    // 0.0. Rounding the bare number away from zero would give -2.0, a day in the wrong direction.
    ASSERT_TRUE(VariantTimeToSystemTime(-(1.0 + 86399.6 / 86400), &t));
    EXPECT_EQ(t.wDay, 30);
    EXPECT_EQ(t.wMonth, 12);
    EXPECT_EQ(t.wHour, 0);
    // Milliseconds going in are ignored.
    SYSTEMTIME withMs = st(2020, 1, 1, 0, 0, 0, 999);
    DATE d;
    ASSERT_TRUE(SystemTimeToVariantTime(&withMs, &d));
    EXPECT_EQ(d, 43831.0);
}

TEST(DateTime, DaysAreMendedMonthsAreNot) {
    // Day 0 is the last day of the month before, and days up to 31 run over into the next month:
    // February 2001 has 28 days, so its 31st becomes March 3.
    const struct {
        SYSTEMTIME in;
        int ok;
        int y, m, d;
    } cases[] = {
        {st(2001, 2, 29), TRUE, 2001, 3, 1},     {st(2001, 2, 31), TRUE, 2001, 3, 3},
        {st(2001, 2, 0), TRUE, 2001, 1, 31},     {st(2001, 1, 0), TRUE, 2000, 12, 31},
        {st(2001, 2, 32), FALSE, 0, 0, 0},       {st(2001, 13, 1), FALSE, 0, 0, 0},
        {st(2001, 0, 1), FALSE, 0, 0, 0},        {st(2001, 1, 1, 24), FALSE, 0, 0, 0},
        {st(2001, 1, 1, 0, 60), FALSE, 0, 0, 0}, {st(2001, 1, 1, 0, 0, 60), FALSE, 0, 0, 0},
        {st(99, 12, 31), FALSE, 0, 0, 0},        {st(10000, 1, 1), FALSE, 0, 0, 0},
    };
    for (const auto& c : cases) {
        // The marker must survive a refused conversion: on failure the output stays as it was.
        DATE d = -9;
        ASSERT_EQ(SystemTimeToVariantTime(&c.in, &d), c.ok)
            << c.in.wYear << "-" << c.in.wMonth << "-" << c.in.wDay;
        if (!c.ok) {
            EXPECT_EQ(d, -9);
            continue;
        }
        SYSTEMTIME back;
        ASSERT_TRUE(VariantTimeToSystemTime(d, &back));
        EXPECT_EQ(back.wYear, c.y);
        EXPECT_EQ(back.wMonth, c.m);
        EXPECT_EQ(back.wDay, c.d);
    }
}

TEST(DateTime, OutOfRangeDatesFail) {
    SYSTEMTIME t;
    EXPECT_FALSE(VariantTimeToSystemTime(-657435.0, &t));
    EXPECT_FALSE(VariantTimeToSystemTime(2958466.0, &t));
    EXPECT_FALSE(VariantTimeToSystemTime(2958465.0 + 86399.9 / 86400, &t));  // rounds past 9999
    // NaN makes every ordered comparison false, so a range check has to be written so that this
    // counts as outside.
    EXPECT_FALSE(VariantTimeToSystemTime(std::numeric_limits<double>::quiet_NaN(), &t));
    EXPECT_FALSE(VariantTimeToSystemTime(1e300, &t));
    // Noon on the first valid day, 0100-01-01, is numerically below -657434.0, so the lower limit
    // cannot be a plain comparison with that number.
    EXPECT_TRUE(VariantTimeToSystemTime(-657434.5, &t));
    EXPECT_EQ(t.wYear, 100);
    EXPECT_EQ(t.wHour, 12);
}

TEST(DateTime, FileTimes) {
    // Ticks are 100 ns units since 1601-01-01. The 1970 row is 134774 days of 864000000000 ticks
    // each.
    const struct {
        SYSTEMTIME t;
        uint64_t ticks;
    } cases[] = {
        {st(1601, 1, 1), 0},
        {st(1970, 1, 1), 116444736000000000ull},
        {st(2020, 1, 2, 15, 4, 5, 678), 132224510456780000ull},
        {st(9999, 12, 31, 23, 59, 59, 999), 2650467743999990000ull},
    };
    for (const auto& c : cases) {
        FILETIME ft;
        ASSERT_TRUE(SystemTimeToFileTime(&c.t, &ft)) << c.t.wYear;
        // The high half is widened before the shift, since shifting a 32-bit value by 32 bits is
        // undefined.
        EXPECT_EQ(uint64_t(ft.dwHighDateTime) << 32 | ft.dwLowDateTime, c.ticks) << c.t.wYear;
        SYSTEMTIME back;
        ASSERT_TRUE(FileTimeToSystemTime(&ft, &back));
        EXPECT_EQ(back.wYear, c.t.wYear);
        EXPECT_EQ(back.wMonth, c.t.wMonth);
        EXPECT_EQ(back.wDay, c.t.wDay);
        EXPECT_EQ(back.wHour, c.t.wHour);
        EXPECT_EQ(back.wSecond, c.t.wSecond);
        EXPECT_EQ(back.wMilliseconds, c.t.wMilliseconds);
    }
    FILETIME ft;
    // Unlike the DATE conversion, this one does not mend days: February 29 of a common year is
    // refused.
    SYSTEMTIME bad = st(2021, 2, 29);
    EXPECT_FALSE(SystemTimeToFileTime(&bad, &ft));
    bad = st(1600, 12, 31);
    EXPECT_FALSE(SystemTimeToFileTime(&bad, &ft));
    bad = st(2020, 1, 1, 0, 0, 0, 1000);
    EXPECT_FALSE(SystemTimeToFileTime(&bad, &ft));
    // Only the top bit of the high half is set, which makes 2^63 ticks, a negative number when
    // read as signed 64-bit.
    FILETIME neg{0, 0x80000000u};
    SYSTEMTIME out;
    EXPECT_FALSE(FileTimeToSystemTime(&neg, &out));
}

}  // namespace
