// DATE <-> SYSTEMTIME <-> FILETIME.
//
// A DATE counts days from 1899-12-30 00:00; its fraction is the time of day.
// Before that day the value is negative, but the fraction still counts forward
// from the start of the day: -1.25 is 1899-12-29 06:00, not 1899-12-28 18:00.
// So the calendar day of d is trunc(d) and the time of day is |d - trunc(d)|.
// DATEs resolve to the second; the valid range is 0100-01-01 .. 9999-12-31.
#include "platform/com/Variant.h"

#include <cmath>

namespace {

constexpr double kMinDate = -657434.0;  // 0100-01-01
constexpr double kMaxDate = 2958465.0;  // 9999-12-31
constexpr int64_t kSecondsPerDay = 86400;

bool isLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysInMonth(int64_t y, int m) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && isLeap(y) ? 29 : days[m - 1];
}

// Days from 1970-01-01 of a proleptic Gregorian date (month 1..12).
int64_t daysFromCivil(int64_t y, int m, int d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void civilFromDays(int64_t z, int64_t* y, int* m, int* d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    *d = int(doy - (153 * mp + 2) / 5 + 1);
    *m = int(mp < 10 ? mp + 3 : mp - 9);
    *y = yoe + era * 400 + (*m <= 2);
}

// 1899-12-30 as days from 1970-01-01.
const int64_t kDateEpoch = daysFromCivil(1899, 12, 30);
// 1601-01-01 as days from 1970-01-01.
const int64_t kFileEpoch = daysFromCivil(1601, 1, 1);

void fill(SYSTEMTIME* st, int64_t civilDay, int64_t secondOfDay, int ms) {
    int64_t y;
    int m, d;
    civilFromDays(civilDay, &y, &m, &d);
    st->wYear = WORD(y);
    st->wMonth = WORD(m);
    st->wDay = WORD(d);
    // 1970-01-01 was a Thursday (4).
    st->wDayOfWeek = WORD(((civilDay % 7) + 7 + 4) % 7);
    st->wHour = WORD(secondOfDay / 3600);
    st->wMinute = WORD(secondOfDay / 60 % 60);
    st->wSecond = WORD(secondOfDay % 60);
    st->wMilliseconds = WORD(ms);
}

bool validTime(const SYSTEMTIME* st) {
    return st->wHour <= 23 && st->wMinute <= 59 && st->wSecond <= 59;
}

}  // namespace

// The day is mended the way automation mends it: day 0 is the last day of the
// month before, a day past the month's end runs into the next month; a month
// outside 1..12 or a day above 31 is refused. Milliseconds are ignored.
int SystemTimeToVariantTime(const SYSTEMTIME* st, DATE* out) noexcept {
    if (!st || !out) return FALSE;
    if (st->wMonth < 1 || st->wMonth > 12 || st->wDay > 31 || !validTime(st)) return FALSE;
    if (st->wYear < 100 || st->wYear > 9999) return FALSE;
    // daysFromCivil accepts day 0 and days past the month's end and counts on.
    int64_t day = daysFromCivil(st->wYear, st->wMonth, 1) + st->wDay - 1 - kDateEpoch;
    if (day < kMinDate || day > kMaxDate) return FALSE;
    double time = double(st->wHour * 3600 + st->wMinute * 60 + st->wSecond) / kSecondsPerDay;
    *out = day >= 0 ? double(day) + time : double(day) - time;
    return TRUE;
}

// Rounds to the nearest second (half a second rounds up).
int VariantTimeToSystemTime(DATE d, SYSTEMTIME* st) noexcept {
    if (!st || !(d >= kMinDate - 1 && d < kMaxDate + 1)) return FALSE;
    double whole = std::trunc(d);
    if (whole < kMinDate || whole > kMaxDate) return FALSE;
    int64_t seconds = int64_t(std::floor(std::fabs(d - whole) * kSecondsPerDay + 0.5));
    int64_t day = int64_t(whole);
    if (seconds >= kSecondsPerDay) {
        seconds -= kSecondsPerDay;
        ++day;
        if (day > kMaxDate) return FALSE;
    }
    fill(st, day + kDateEpoch, seconds, 0);
    return TRUE;
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* st, FILETIME* ft) noexcept {
    if (!st || !ft) return FALSE;
    if (st->wYear < 1601 || st->wYear > 30827 || st->wMonth < 1 || st->wMonth > 12 ||
        st->wDay < 1 || st->wDay > daysInMonth(st->wYear, st->wMonth) || !validTime(st) ||
        st->wMilliseconds > 999)
        return FALSE;
    int64_t days = daysFromCivil(st->wYear, st->wMonth, st->wDay) - kFileEpoch;
    uint64_t ms = uint64_t(days) * kSecondsPerDay * 1000 +
                  uint64_t(st->wHour * 3600 + st->wMinute * 60 + st->wSecond) * 1000 +
                  st->wMilliseconds;
    uint64_t ticks = ms * 10000;
    ft->dwLowDateTime = DWORD(ticks);
    ft->dwHighDateTime = DWORD(ticks >> 32);
    return TRUE;
}

BOOL FileTimeToSystemTime(const FILETIME* ft, SYSTEMTIME* st) noexcept {
    if (!ft || !st) return FALSE;
    uint64_t ticks = uint64_t(ft->dwHighDateTime) << 32 | ft->dwLowDateTime;
    if (ticks >> 63) return FALSE;
    uint64_t ms = ticks / 10000;
    int64_t days = int64_t(ms / (kSecondsPerDay * 1000));
    int64_t msOfDay = int64_t(ms % (kSecondsPerDay * 1000));
    fill(st, days + kFileEpoch, msOfDay / 1000, int(msOfDay % 1000));
    return TRUE;
}
