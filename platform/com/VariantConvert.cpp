// VariantChangeType(Ex): coercion between the automation types.
//
// Text is read and written by one rule whatever the LCID (the en-US / C
// rule that every caller relies on as "locale 0"):
//   numbers: '.' decimal point, ',' thousands separator, no currency grouping;
//   booleans: "True"/"False" with VARIANT_ALPHABOOL or VARIANT_LOCALBOOL,
//             otherwise "-1"/"0"; text to boolean takes either form;
//   dates:    M/D/YYYY h:mm:ss AM/PM, the time dropped at midnight and the
//             date dropped on day 0 (1899-12-30).
// The LCID is passed down so that a locale service can take over later.
//
// Reals round to integers half-to-even (2.5 -> 2, 3.5 -> 4); values that do
// not fit the target give DISP_E_OVERFLOW, text that is not a value of the
// target DISP_E_TYPEMISMATCH, and VT_NULL converts to nothing but VT_NULL.
// On failure dest is left as it was.
#include "platform/com/Variant.h"
#include "platform/com/VariantTypes.h"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

namespace {

using i128 = __int128;

// Rejects a tag with bits beyond the type mask, VT_ARRAY and VT_BYREF. VT_VARIANT passes only as
// an array element or reference target: 0x200C (array of variants) is valid, plain 12 is not.
// VT_EMPTY and VT_NULL are the reverse and pass only alone.
bool isValidSource(VARTYPE vt) noexcept {
    if (vt & ~(VT_TYPEMASK | VT_ARRAY | VT_BYREF)) return false;
    VARTYPE base = vt & VT_TYPEMASK;
    if (vt & (VT_ARRAY | VT_BYREF))
        return base != VT_EMPTY && base != VT_NULL &&
               (base == VT_VARIANT || IsVariantValueType(base));
    return IsVariantValueType(base);
}

// ---- integer targets ----

struct IntRange {
    // 128 bits hold both INT64_MIN and UINT64_MAX, so one signed comparison serves every target
    // without wrapping.
    i128 min, max;
    bool isUnsigned;
    int bits;
};

// Fills *r for an integer type and returns false otherwise, leaving *r untouched. isInteger uses
// that result as its type test, so a type added here also becomes an integer source and must get a
// case in intOf and toInteger.
bool intRange(VARTYPE vt, IntRange* r) {
    switch (vt) {
    case VT_I1: *r = {INT8_MIN, INT8_MAX, false, 8}; return true;
    case VT_UI1: *r = {0, UINT8_MAX, true, 8}; return true;
    case VT_I2: *r = {INT16_MIN, INT16_MAX, false, 16}; return true;
    case VT_UI2: *r = {0, UINT16_MAX, true, 16}; return true;
    case VT_I4:
    case VT_INT: *r = {INT32_MIN, INT32_MAX, false, 32}; return true;
    case VT_UI4:
    case VT_UINT: *r = {0, UINT32_MAX, true, 32}; return true;
    case VT_I8: *r = {INT64_MIN, INT64_MAX, false, 64}; return true;
    case VT_UI8: *r = {0, UINT64_MAX, true, 64}; return true;
    default: return false;
    }
}

// Rounds half to even; fails for NaN and values far outside every target.
bool roundReal(double x, i128* out) {
    // The negated comparison also catches NaN, for which every comparison is false. The 1e30 limit
    // keeps the cast to i128 below defined, since i128 reaches about 1.7e38.
    if (!(std::fabs(x) < 1e30)) return false;
    double f = std::floor(x);
    double diff = x - f;
    // f is the floor, so a tie moves up only from an odd f. -2.5 has floor -3 and diff 0.5, and
    // becomes -2. fmod gives -1 for a negative odd f, hence the test against zero and not against
    // 1.
    if (diff > 0.5 || (diff == 0.5 && std::fmod(f, 2.0) != 0.0)) f += 1.0;
    *out = i128(f);
    return true;
}

// A currency value (scaled by 10000) rounded half to even to a whole number.
i128 roundCurrency(int64_t v) {
    // Division truncates toward zero, so q and rem carry the sign of v: -35000 gives q -3 and rem
    // -5000, a tie on an odd q, and ends as -4.
    int64_t q = v / 10000, rem = v % 10000;
    // The sign comes from v because q may be 0: -7500 has q 0 and must round to -1.
    int64_t sign = v < 0 ? -1 : 1;
    int64_t arem = rem < 0 ? -rem : rem;
    if (arem > 5000 || (arem == 5000 && (q % 2) != 0)) q += sign;
    return q;
}

// ---- text: numbers ----

bool isBlank(char16_t c) {
    // 0xA0 is the no-break space.
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f' || c == 0xA0;
}
bool isDigit(char16_t c) { return c >= '0' && c <= '9'; }
bool isLetter(char16_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
// Changes ASCII letters only; other characters pass through.
char16_t upper(char16_t c) { return c >= 'a' && c <= 'z' ? char16_t(c - 32) : c; }

// The BSTR's characters, without a copy.
std::u16string_view textOf(BSTR b) {
    // The view points into the BSTR, so it must not outlive it. A null BSTR reads as empty text.
    return b ? std::u16string_view(b, SysStringLen(b)) : std::u16string_view();
}

std::u16string_view trim(std::u16string_view s) {
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    return s;
}

// A number read from text: value = digits * 10^exp10, or for "&H"/"&O" text
// the unsigned bit pattern in radixValue.
struct ParsedNumber {
    bool negative = false;
    std::string digits;  // significant digits, no leading zeros; empty for 0
    // Exponent that applies to digits as a whole number: "12.5" is digits "125" with exp10 -1.
    int64_t exp10 = 0;
    // When set, readers use radixValue and ignore digits, exp10 and negative.
    bool radix = false;
    uint64_t radixValue = 0;
};

// number  := blank* ( radix | decimal ) blank*
// radix   := '&' ('H' hex+ | 'O' oct+)
// decimal := [sign blank* | '('] ['$'] mantissa [exponent] [sign | ')']
// mantissa:= digit (digit | ',')* ['.' digit*] | '.' digit+
// exponent:= ('E' | 'e') [sign] digit+
// A leading '(' needs the closing ')' and makes the value negative; a sign may
// lead or trail, not both.
HRESULT parseNumber(std::u16string_view text, ParsedNumber* out) {
    std::u16string_view s = trim(text);
    // Parsing fills a local, so *out is written only on success.
    ParsedNumber n;
    size_t i = 0;
    if (s.size() >= 2 && s[0] == '&' && (upper(s[1]) == 'H' || upper(s[1]) == 'O')) {
        // Bits per digit: four for hexadecimal, three for octal.
        unsigned shift = upper(s[1]) == 'H' ? 4 : 3;
        i = 2;
        if (i == s.size()) return DISP_E_TYPEMISMATCH;
        uint64_t v = 0;
        for (; i < s.size(); ++i) {
            char16_t c = upper(s[i]);
            unsigned d;
            if (isDigit(c))
                d = unsigned(c - '0');
            else if (shift == 4 && c >= 'A' && c <= 'F')
                d = unsigned(c - 'A' + 10);
            else
                return DISP_E_TYPEMISMATCH;
            // Turns away 8 and 9 in octal text; a hexadecimal digit is at most 15 and passes.
            if (d >= (1u << shift)) return DISP_E_TYPEMISMATCH;
            // Fails if the shift would push set bits off the top. Leading zeros cost nothing, so
            // sixteen F digits fit and a seventeenth overflows.
            if (v >> (64 - shift)) return DISP_E_OVERFLOW;
            v = v << shift | d;
        }
        n.radix = true;
        n.radixValue = v;
        *out = n;
        return S_OK;
    }
    bool leadSign = false, paren = false;
    // A leading sign may be followed by blanks, but a '(' may not.
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        leadSign = true;
        n.negative = s[i] == '-';
        ++i;
        while (i < s.size() && isBlank(s[i])) ++i;
    } else if (i < s.size() && s[i] == '(') {
        paren = true;
        n.negative = true;
        ++i;
    }
    if (i < s.size() && s[i] == '$') ++i;
    bool anyDigit = false;
    int64_t fractionDigits = 0;
    // Returns true only when a digit is dropped because the store is full. A leading zero is not
    // stored but returns false, as it does not change the value. The callers use the result to
    // keep exp10 right.
    auto addDigit = [&n](char16_t c) {
        if (c == '0' && n.digits.empty()) return false;
        if (n.digits.size() < 4000) {
            n.digits.push_back(char(c));
            return false;
        }
        return true;  // dropped: too many digits to matter
    };
    // A comma needs a digit on both sides, but the group length is not checked: "1,2,3" reads as
    // 123, while "1,,2" and "1," fail.
    while (i < s.size() && (isDigit(s[i]) || (s[i] == ',' && anyDigit))) {
        if (s[i] == ',') {
            if (i + 1 >= s.size() || !isDigit(s[i + 1])) return DISP_E_TYPEMISMATCH;
        } else {
            anyDigit = true;
            // A dropped digit before the point still makes the number ten times larger, so the
            // exponent takes its place.
            if (addDigit(s[i])) ++n.exp10;
        }
        ++i;
    }
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && isDigit(s[i])) {
            anyDigit = true;
            // Counts the fraction digits by which digits must be scaled down. For "0.05" the zero
            // counts one without being stored and the 5 counts another, giving digits "5" and
            // exp10 -2. A digit dropped for lack of room is not part of digits and must not count.
            if (!n.digits.empty() || s[i] != '0') {
                if (!addDigit(s[i])) ++fractionDigits;
            } else {
                ++fractionDigits;  // a leading zero after the point still scales
            }
            ++i;
        }
    }
    // Refuses text with no digit in it, such as "", "-", "$" or ".".
    if (!anyDigit) return DISP_E_TYPEMISMATCH;
    n.exp10 -= fractionDigits;
    if (i < s.size() && upper(s[i]) == 'E') {
        ++i;
        bool expNeg = false;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) expNeg = s[i++] == '-';
        if (i == s.size() || !isDigit(s[i])) return DISP_E_TYPEMISMATCH;
        int64_t e = 0;
        // The cap keeps a long run of exponent digits from overflowing e. It stays far beyond the
        // limits that numberToInt and numberToReal test, so a capped exponent still gives overflow
        // or zero for an ordinary mantissa.
        for (; i < s.size() && isDigit(s[i]); ++i)
            e = std::min<int64_t>(e * 10 + (s[i] - '0'), 1000000);
        n.exp10 += expNeg ? -e : e;
    }
    if (paren) {
        if (i == s.size() || s[i] != ')') return DISP_E_TYPEMISMATCH;
        ++i;
    } else if (!leadSign && i < s.size() && (s[i] == '+' || s[i] == '-')) {
        n.negative = s[i] == '-';
        ++i;
    }
    // Anything left over makes the whole text invalid. Outer blanks were trimmed, so this refuses
    // "1 2" and "12abc".
    if (i != s.size()) return DISP_E_TYPEMISMATCH;
    // Zero carries no sign, so "-0" and "(0)" do not become a negative zero.
    if (n.digits.empty()) n.negative = false;
    *out = std::move(n);
    return S_OK;
}

// digits * 10^(exp10 + shift), rounded half to even.
HRESULT numberToInt(const ParsedNumber& n, int shift, i128* out) {
    if (n.radix) {
        *out = i128(n.radixValue);
        // Radix text is scaled like any other number: "&H10" with shift 4 gives 160000, the
        // currency form of 16. Even a full 64-bit pattern times 10000 fits i128.
        for (int k = 0; k < shift; ++k) *out *= 10;
        return S_OK;
    }
    if (n.digits.empty()) {
        *out = 0;
        return S_OK;
    }
    int64_t e = n.exp10 + shift;
    int64_t len = int64_t(n.digits.size());
    // Number of digits left of the decimal point after scaling. "1.5" with shift 4 has digits "15"
    // and e = -1 + 4 = 3, so intLen is 5 and the result 15000. It is zero or negative when the
    // value is below 1.
    int64_t intLen = len + e;
    // Thirty digits fit i128 and lie far outside every 64-bit target, so the loop below cannot
    // overflow.
    if (intLen > 30) return DISP_E_OVERFLOW;
    i128 v = 0;
    // Positions past the stored digits count as zeros; with intLen at or below zero the loop does
    // not run and v stays 0.
    for (int64_t k = 0; k < intLen; ++k) v = v * 10 + (k < len ? n.digits[size_t(k)] - '0' : 0);
    if (intLen < len) {
        // Fraction digits remain: round half to even on the first dropped digit.
        // With intLen < 0 the first dropped digit is an implied 0.
        int firstDigit = intLen >= 0 ? n.digits[size_t(intLen)] - '0' : 0;
        // digits has no leading zero, so with intLen < 0 something nonzero was surely dropped.
        bool restNonZero = intLen < 0;
        // Looks for a nonzero digit after the first dropped one, which tells a true tie from a
        // value above it: "2.5" stays 2, "2.51" becomes 3. The k >= 1 test keeps the index valid
        // when intLen is negative.
        for (int64_t k = intLen + 1; k >= 1 && k < len; ++k)
            if (n.digits[size_t(k)] != '0') restNonZero = true;
        // v holds the absolute value here and gets its sign afterwards, so "-2.5" rounds to -2
        // just as "2.5" rounds to 2.
        if (firstDigit > 5 || (firstDigit == 5 && (restNonZero || (v % 2) != 0))) v += 1;
    }
    *out = n.negative ? -v : v;
    return S_OK;
}

HRESULT numberToReal(const ParsedNumber& n, double* out) {
    if (n.radix) {
        *out = double(n.radixValue);
        return S_OK;
    }
    if (n.digits.empty()) {
        *out = 0.0;
        return S_OK;
    }
    // The value lies at or above 10^(magnitude - 1) and below 10^magnitude. Doubles end near
    // 1.8e308, so beyond 400 either way the outcome is known without parsing.
    int64_t magnitude = int64_t(n.digits.size()) + n.exp10;
    if (magnitude > 400) return DISP_E_OVERFLOW;
    if (magnitude < -400) {
        *out = n.negative ? -0.0 : 0.0;
        return S_OK;
    }
    // Rebuilds a plain form such as "125e-1" for 12.5. from_chars ignores the C locale, so the
    // result does not depend on the process settings.
    std::string s = n.digits + "e" + std::to_string(n.exp10);
    double v = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    // from_chars reports values that are too large and too small with the same code; the magnitude
    // tells them apart. Too large is an overflow, too small becomes zero.
    if (r.ec == std::errc::result_out_of_range) {
        if (magnitude > 0) return DISP_E_OVERFLOW;
        v = 0.0;
    } else if (r.ec != std::errc()) {
        return DISP_E_TYPEMISMATCH;
    }
    *out = n.negative ? -v : v;
    return S_OK;
}

// ---- text: dates ----

constexpr const char* kMonths[] = {"january",   "february", "march",    "april",
                                   "may",       "june",     "july",     "august",
                                   "september", "october",  "november", "december"};
// Day names are recognised so that parseDate can skip them; they are not checked against the date.
constexpr const char* kDays[] = {"sunday",   "monday", "tuesday", "wednesday",
                                 "thursday", "friday", "saturday"};

// A month or day name, whole or cut to three letters or more ("Sep", "Sept").
int matchName(const std::string& word, const char* const* names, int count) {
    // Expects word in lower case, as the tables are. Three letters are enough to be unique within
    // each table ("jun" and "jul", "mar" and "may").
    if (word.size() < 3) return -1;
    for (int k = 0; k < count; ++k) {
        size_t len = std::strlen(names[k]);
        if (word.size() <= len && std::strncmp(names[k], word.c_str(), word.size()) == 0) return k;
    }
    return -1;
}

// Uses the local time zone, so a date text without a year depends on when and where it is
// converted.
int currentYear() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    return tm.tm_year + 1900;
}

// Tests the month before it indexes the table. The century rule makes 2000 a leap year and 1900
// not.
bool daysOk(int y, int m, int d) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (m < 1 || m > 12 || d < 1) return false;
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return d <= (m == 2 && leap ? 29 : days[m - 1]);
}

// date-text := item*, items separated by blanks, ',', '/', '-' or '.'
// item      := number | month-name | day-name | time | "AM" | "PM"
// time      := number ':' number [':' number] | number followed by AM/PM
// Numeric dates are M/D/Y, or Y/M/D when the first number has more than two
// digits; with a month name the numbers are day then year. Two-digit years
// fall in 1930..2029. Without a date part the value is a time on day 0.
HRESULT parseDate(std::u16string_view text, DATE* out) {
    std::u16string_view s = trim(text);
    // The digit count is kept beside the value because it decides how a year is read: "05" means
    // 2005, while "0005" means year 5, which is out of range.
    struct Num {
        int value;
        int digits;
    };
    Num nums[3];
    int numCount = 0;
    int month = 0;  // from a name
    bool haveTime = false;
    int hour = 0, minute = 0, second = 0;
    int ampm = 0;  // 1 AM, 2 PM
    size_t i = 0;
    // True while the latest item was a plain number, so that a following AM or PM can claim it as
    // the hour. Separators leave it unchanged; a time or a word clears it.
    bool lastWasDateNumber = false;
    auto readNum = [&](int* value, int* digits) {
        int64_t v = 0;
        int d = 0;
        while (i < s.size() && isDigit(s[i])) {
            // Stops growing v once it reaches six digits, which fits an int and is already too
            // large for any field. The digits are still consumed and counted.
            if (v < 100000) v = v * 10 + (s[i] - '0');
            ++d;
            ++i;
        }
        *value = int(v);
        *digits = d;
    };
    while (i < s.size()) {
        char16_t c = s[i];
        if (isBlank(c) || c == ',' || c == '/' || c == '-' || c == '.') {
            ++i;
            continue;
        }
        if (isDigit(c)) {
            int v, d;
            readNum(&v, &d);
            // A ':' right after the number makes it an hour. No blanks are allowed around the
            // colon, and only one time may appear in the text.
            if (i < s.size() && s[i] == ':') {
                if (haveTime) return DISP_E_TYPEMISMATCH;
                haveTime = true;
                hour = v;
                ++i;
                if (i == s.size() || !isDigit(s[i])) return DISP_E_TYPEMISMATCH;
                readNum(&minute, &d);
                if (d > 2) return DISP_E_TYPEMISMATCH;
                if (i < s.size() && s[i] == ':') {
                    ++i;
                    if (i == s.size() || !isDigit(s[i])) return DISP_E_TYPEMISMATCH;
                    readNum(&second, &d);
                    if (d > 2) return DISP_E_TYPEMISMATCH;
                }
                lastWasDateNumber = false;
                continue;
            }
            // Also keeps the write below inside nums.
            if (numCount == 3) return DISP_E_TYPEMISMATCH;
            nums[numCount++] = {v, d};
            lastWasDateNumber = true;
            continue;
        }
        if (isLetter(c)) {
            std::string word;
            while (i < s.size() && isLetter(s[i])) {
                // Both sides of the match are lower case: the 0x20 bit turns an ASCII capital into
                // its small letter.
                word.push_back(char(s[i] | 0x20));
                ++i;
            }
            if (word == "am" || word == "pm" || word == "a" || word == "p") {
                if (ampm) return DISP_E_TYPEMISMATCH;
                ampm = word[0] == 'a' ? 1 : 2;
                if (!haveTime) {
                    // "5 PM": the number before is an hour.
                    if (!lastWasDateNumber) return DISP_E_TYPEMISMATCH;
                    haveTime = true;
                    // Takes the number back out of the date list, so "5 PM" alone ends with no
                    // date numbers and lands on day 0.
                    hour = nums[--numCount].value;
                }
            } else if (int m = matchName(word, kMonths, 12); m >= 0) {
                if (month) return DISP_E_TYPEMISMATCH;
                month = m + 1;
            } else if (matchName(word, kDays, 7) < 0) {
                return DISP_E_TYPEMISMATCH;
            }
            lastWasDateNumber = false;
            continue;
        }
        return DISP_E_TYPEMISMATCH;
    }
    // Only one or two digits are expanded: "29" becomes 2029 and "30" becomes 1930.
    auto year = [](const Num& n) {
        return n.digits <= 2 ? (n.value < 30 ? 2000 : 1900) + n.value : n.value;
    };
    // Tells a year from a day where either could stand: "2005" and "99" are years, "15" is a day.
    auto isYear = [](const Num& n) { return n.digits > 2 || n.value > 31; };
    // Day 0, so that text with only a time gives just the fraction of a day.
    int y = 1899, m = 12, d = 30;
    bool haveDate = numCount > 0 || month;
    if (month) {
        m = month;
        if (numCount == 1) {
            // "Sep 2005" is the first of that month; "Sep 5" is that day in the current year.
            if (isYear(nums[0])) {
                y = year(nums[0]);
                d = 1;
            } else {
                y = currentYear();
                d = nums[0].value;
            }
        } else if (numCount == 2) {
            // Lets the year come first, as in "2005 Sep 5"; otherwise the order is day, then year,
            // as in "5 Sep 2005".
            if (isYear(nums[0])) {
                y = year(nums[0]);
                d = nums[1].value;
            } else {
                d = nums[0].value;
                y = year(nums[1]);
            }
        } else {
            return DISP_E_TYPEMISMATCH;
        }
    } else if (numCount == 3) {
        // A first number of three or more digits selects Y/M/D, so the year needs no expansion
        // here.
        if (nums[0].digits > 2) {
            y = nums[0].value;
            m = nums[1].value;
            d = nums[2].value;
        } else {
            m = nums[0].value;
            d = nums[1].value;
            y = year(nums[2]);
        }
    } else if (numCount == 2) {
        m = nums[0].value;
        // "9/2005" is 1 September 2005, while "9/5" is 5 September of the current year.
        if (isYear(nums[1])) {
            y = year(nums[1]);
            d = 1;
        } else {
            y = currentYear();
            d = nums[1].value;
        }
    } else if (numCount == 1) {
        return DISP_E_TYPEMISMATCH;  // a lone number is not a date
    }
    if (!haveDate && !haveTime) return DISP_E_TYPEMISMATCH;
    // Checks the calendar before the values are narrowed to WORD below. Years run from 100 to
    // 9999; without a date part the day 0 defaults stand.
    if (haveDate && (y < 100 || y > 9999 || !daysOk(y, m, d))) return DISP_E_TYPEMISMATCH;
    if (ampm) {
        // With AM or PM the hour must be on the 12-hour clock. The remainder maps 12 AM to 0 and
        // 12 PM to 12, and 5 PM becomes 17; "15:00 PM" is refused.
        if (hour < 1 || hour > 12) return DISP_E_TYPEMISMATCH;
        hour = hour % 12 + (ampm == 2 ? 12 : 0);
    }
    if (hour > 23 || minute > 59 || second > 59) return DISP_E_TYPEMISMATCH;
    SYSTEMTIME st{};
    st.wYear = WORD(y);
    st.wMonth = WORD(m);
    st.wDay = WORD(d);
    st.wHour = WORD(hour);
    st.wMinute = WORD(minute);
    st.wSecond = WORD(second);
    return SystemTimeToVariantTime(&st, out) ? S_OK : DISP_E_TYPEMISMATCH;
}

// ---- formatting ----

std::u16string widen(const std::string& s) { return std::u16string(s.begin(), s.end()); }

std::string formatInt(i128 v) {
    bool neg = v < 0;
    // Takes the absolute value in unsigned arithmetic, where even the smallest i128 has one.
    unsigned __int128 u = neg ? ~static_cast<unsigned __int128>(v) + 1 : v;
    std::string s;
    // The body runs at least once, so zero prints as "0".
    do {
        s.insert(s.begin(), char('0' + int(u % 10)));
        u /= 10;
    } while (u);
    if (neg) s.insert(s.begin(), '-');
    return s;
}

// %G with the given precision (as the automation runtime prints reals:
// 15 significant digits for R8, 7 for R4, "1E+20", "1E-05").
template <class Real>
std::string formatReal(Real v, int precision) {
    // Also catches negative zero, which would otherwise print as "-0".
    if (v == 0) return "0";
    char buf[64];
    // The general format drops trailing zeros and ignores the C locale. At 15 digits the double
    // nearest to 0.1 prints as "0.1", without its binary error.
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, precision);
    std::string s(buf, r.ptr);
    for (char& c : s)
        if (c == 'e') c = 'E';
    return s;
}

std::string formatCurrency(int64_t v) {
    i128 whole = i128(v) / 10000;
    int64_t frac = v % 10000;
    if (frac < 0) frac = -frac;
    std::string s = formatInt(whole < 0 ? -whole : whole);
    // The sign is taken from v because the whole part may be 0: -5000 has whole 0 and fraction
    // 5000 and prints as "-0.5".
    if (v < 0) s.insert(s.begin(), '-');
    if (frac) {
        char f[8];
        // The padding keeps leading zeros of the fraction: 10050 gives ".0050", trimmed to ".005",
        // so the text is "1.005". A nonzero fraction guarantees that the trimming stops before the
        // point.
        std::snprintf(f, sizeof f, ".%04d", int(frac));
        std::string fs(f);
        while (fs.back() == '0') fs.pop_back();
        s += fs;
    }
    return s;
}

HRESULT formatDate(DATE d, std::string* out) {
    SYSTEMTIME st;
    if (!VariantTimeToSystemTime(d, &st)) return DISP_E_OVERFLOW;
    bool dayZero = st.wYear == 1899 && st.wMonth == 12 && st.wDay == 30;
    bool midnight = st.wHour == 0 && st.wMinute == 0 && st.wSecond == 0;
    char buf[64];
    std::string s;
    if (!dayZero || midnight) {
        if (!dayZero) {
            std::snprintf(buf, sizeof buf, "%u/%u/%u", st.wMonth, st.wDay, st.wYear);
            s = buf;
        }
    }
    // Day 0 at midnight would otherwise leave the text empty: 0.0 prints as "12:00:00 AM", 1.0 as
    // "12/31/1899", and 1.75 with both parts.
    if (!midnight || dayZero) {
        // Hours 0 and 12 both show as 12 on the 12-hour clock; 13 shows as 1.
        unsigned h12 = st.wHour % 12 == 0 ? 12 : st.wHour % 12;
        std::snprintf(buf, sizeof buf, "%u:%02u:%02u %s", h12, st.wMinute, st.wSecond,
                      st.wHour < 12 ? "AM" : "PM");
        if (!s.empty()) s += ' ';
        s += buf;
    }
    *out = s;
    return S_OK;
}

// ---- the conversion ----

constexpr double kMinDate = -657434.0;
// An exclusive limit: every time of day on the last date lies below it.
constexpr double kMaxDateEnd = 2958466.0;  // the day after 9999-12-31

// Holds the settings of one request. convert resolves references and objects, then hands a plain
// value to one of the to... methods. These overwrite *out without releasing it, so *out must own
// nothing on entry; on success it owns the result.
struct Converter {
    // Reaches only the Invoke call for an object's default member; the text rules do not look at
    // it.
    LCID lcid;
    USHORT flags;

    // The default member (DISPID 0, property get) of an object, into *out.
    HRESULT defaultValue(const VARIANT& v, VARIANT* out) const {
        if (flags & VARIANT_NOVALUEPROP) return DISP_E_TYPEMISMATCH;
        // Both branches end with disp holding one reference of our own, which the single Release
        // after Invoke gives back. It also keeps the object alive during the call.
        IDispatch* disp = nullptr;
        if (v.vt == VT_DISPATCH) {
            disp = v.pdispVal;
            if (!disp) return DISP_E_TYPEMISMATCH;
            disp->AddRef();
        } else {
            if (!v.punkVal) return DISP_E_TYPEMISMATCH;
            HRESULT hr = v.punkVal->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&disp));
            if (FAILED(hr) || !disp) return DISP_E_TYPEMISMATCH;
        }
        DISPPARAMS none{nullptr, nullptr, 0, 0};
        // The caller passes raw storage, so it must be made a valid empty value before Invoke
        // writes to it and before the failure path clears it.
        VariantInit(out);
        HRESULT hr = disp->Invoke(DISPID_VALUE, IID_NULL, lcid, DISPATCH_PROPERTYGET, &none, out,
                                  nullptr, nullptr);
        disp->Release();
        if (FAILED(hr)) {
            // Drops whatever the failed call may have left. VariantClear can refuse a value, so
            // VariantInit then makes it empty in any case, and the caller has nothing to release.
            VariantClear(out);
            VariantInit(out);
            // An object without a default member is simply not convertible; other errors from the
            // object are passed on unchanged.
            return hr == DISP_E_MEMBERNOTFOUND ? DISP_E_TYPEMISMATCH : hr;
        }
        return S_OK;
    }

    static bool isInteger(VARTYPE t) {
        IntRange r;
        return intRange(t, &r);
    }

    // Callers first check isInteger, so the default is not reached from them. Each case reads the
    // member of its own width and sign, and a large VT_UI8 stays positive in i128.
    static i128 intOf(const VARIANT& v) {
        switch (v.vt) {
        case VT_I1: return v.cVal;
        case VT_UI1: return v.bVal;
        case VT_I2: return v.iVal;
        case VT_UI2: return v.uiVal;
        case VT_I4: return v.lVal;
        case VT_INT: return v.intVal;
        case VT_UI4: return v.ulVal;
        case VT_UINT: return v.uintVal;
        case VT_I8: return v.llVal;
        case VT_UI8: return v.ullVal;
        default: return 0;
        }
    }

    // An integer target from a scalar source (not NULL, not an object).
    HRESULT toInteger(const VARIANT& v, VARTYPE vt, VARIANT* out) const {
        IntRange range;
        // convert calls this only when vt is an integer type, so range is filled.
        intRange(vt, &range);
        i128 x = 0;
        if (isInteger(v.vt)) {
            x = intOf(v);
        } else {
            switch (v.vt) {
            case VT_EMPTY: x = 0; break;
            case VT_BOOL:
                // A boolean keeps its bits: True is all ones in an unsigned target.
                x = v.boolVal;
                // For example, True into VT_UI1 gives 255, whereas an integer -1 fails the range
                // check below.
                if (range.isUnsigned && x < 0) x = range.max;
                break;
            case VT_R4:
                if (!roundReal(v.fltVal, &x)) return DISP_E_OVERFLOW;
                break;
            case VT_R8:
            // VT_DATE shares the double's storage, so a date rounds to the nearest whole day
            // number.
            case VT_DATE:
                if (!roundReal(v.dblVal, &x)) return DISP_E_OVERFLOW;
                break;
            case VT_CY: x = roundCurrency(v.cyVal.int64); break;
            case VT_BSTR: {
                ParsedNumber n;
                HRESULT hr = parseNumber(textOf(v.bstrVal), &n);
                if (FAILED(hr)) return hr;
                // For radix text x is now the unsigned pattern: "&HFFFF" is 65535. The step below
                // wraps it only when it exceeds a signed target but fits its width, so VT_I2 gets
                // -1 and VT_I4 keeps 65535.
                hr = numberToInt(n, 0, &x);
                if (FAILED(hr)) return hr;
                // "&HFFFF" is a bit pattern: it reads as -1 in a 16-bit signed target.
                if (n.radix && !range.isUnsigned && range.bits < 128 &&
                    n.radixValue <=
                        (range.bits == 64 ? UINT64_MAX : (uint64_t(1) << range.bits) - 1) &&
                    x > range.max)
                    x -= i128(1) << range.bits;
                break;
            }
            default: return DISP_E_TYPEMISMATCH;
            }
        }
        // The one range check for every source; after it the narrowing casts below lose nothing.
        // 300 into VT_UI1 stops here.
        if (x < range.min || x > range.max) return DISP_E_OVERFLOW;
        // Clears the whole payload, so that a narrow member leaves no stale bytes beside it.
        VariantInit(out);
        out->vt = vt;
        switch (vt) {
        case VT_I1: out->cVal = static_cast<signed char>(x); break;
        case VT_UI1: out->bVal = BYTE(x); break;
        case VT_I2: out->iVal = SHORT(x); break;
        case VT_UI2: out->uiVal = USHORT(x); break;
        case VT_I4: out->lVal = LONG(x); break;
        case VT_INT: out->intVal = INT(x); break;
        case VT_UI4: out->ulVal = ULONG(x); break;
        case VT_UINT: out->uintVal = UINT(x); break;
        case VT_I8: out->llVal = int64_t(x); break;
        case VT_UI8: out->ullVal = uint64_t(x); break;
        default: break;
        }
        return S_OK;
    }

    // A real value of a scalar source (not NULL, not an object, not text).
    static HRESULT realOf(const VARIANT& v, double* out) {
        // Serves toReal for every source, and toCurrency, toDate and toBool for the sources they
        // do not handle themselves.
        if (isInteger(v.vt)) {
            *out = double(intOf(v));
            return S_OK;
        }
        switch (v.vt) {
        case VT_EMPTY: *out = 0; return S_OK;
        // True becomes -1.0, its stored value.
        case VT_BOOL: *out = v.boolVal; return S_OK;
        case VT_R4: *out = v.fltVal; return S_OK;
        case VT_R8:
        case VT_DATE: *out = v.dblVal; return S_OK;
        case VT_CY: *out = double(v.cyVal.int64) / 10000.0; return S_OK;
        // toReal relies on this case for text; the other callers deal with VT_BSTR before they get
        // here.
        case VT_BSTR: {
            ParsedNumber n;
            HRESULT hr = parseNumber(textOf(v.bstrVal), &n);
            if (FAILED(hr)) return hr;
            return numberToReal(n, out);
        }
        default: return DISP_E_TYPEMISMATCH;
        }
    }

    HRESULT toReal(const VARIANT& v, VARTYPE vt, VARIANT* out) const {
        double x;
        HRESULT hr = realOf(v, &x);
        if (FAILED(hr)) return hr;
        VariantInit(out);
        if (vt == VT_R4) {
            // Refuses finite values too large for a float before the cast. Infinities and NaN pass
            // through as they are.
            if (std::isfinite(x) && std::fabs(x) > FLT_MAX) return DISP_E_OVERFLOW;
            out->vt = VT_R4;
            out->fltVal = float(x);
        } else {
            out->vt = VT_R8;
            out->dblVal = x;
        }
        return S_OK;
    }

    HRESULT toCurrency(const VARIANT& v, VARIANT* out) const {
        i128 x;
        if (isInteger(v.vt) || v.vt == VT_BOOL || v.vt == VT_EMPTY) {
            // Scales to the stored form: 5 becomes 50000 and True becomes -10000. The product is
            // formed in i128, so a large VT_UI8 reaches the range check below without wrapping.
            x = (v.vt == VT_BOOL ? v.boolVal : v.vt == VT_EMPTY ? 0 : intOf(v)) * 10000;
        } else if (v.vt == VT_CY) {
            x = v.cyVal.int64;
        } else if (v.vt == VT_BSTR) {
            ParsedNumber n;
            HRESULT hr = parseNumber(textOf(v.bstrVal), &n);
            if (FAILED(hr)) return hr;
            // Scales by four decimal places on the digits themselves, with no double in between:
            // "0.1" is exactly 1000, and the tie "1.00005" rounds to the even 10000.
            hr = numberToInt(n, 4, &x);
            if (FAILED(hr)) return hr;
        } else {
            double r;
            HRESULT hr = realOf(v, &r);
            if (FAILED(hr)) return hr;
            if (!roundReal(r * 10000.0, &x)) return DISP_E_OVERFLOW;
        }
        if (x < INT64_MIN || x > INT64_MAX) return DISP_E_OVERFLOW;
        VariantInit(out);
        out->vt = VT_CY;
        out->cyVal.int64 = int64_t(x);
        return S_OK;
    }

    HRESULT toDate(const VARIANT& v, VARIANT* out) const {
        double x;
        if (v.vt == VT_BSTR) {
            // Text is read as a calendar date or a time and not as a day number: "2.5" means 5
            // February of the current year.
            HRESULT hr = parseDate(textOf(v.bstrVal), &x);
            if (FAILED(hr)) return hr;
        } else {
            HRESULT hr = realOf(v, &x);
            if (FAILED(hr)) return hr;
            // Below zero the fraction counts forward from the day's start, so -657434.75 is 18:00
            // on the first day. The lower limit is therefore one day further down and exclusive.
            // The negated test also refuses NaN.
            if (!(x > kMinDate - 1.0 && x < kMaxDateEnd)) return DISP_E_OVERFLOW;
        }
        VariantInit(out);
        out->vt = VT_DATE;
        out->date = x;
        return S_OK;
    }

    HRESULT toBool(const VARIANT& v, VARIANT* out) const {
        bool b;
        if (v.vt == VT_BSTR) {
            std::u16string_view s = trim(textOf(v.bstrVal));
            std::string word;
            // Lower-cases ASCII letters and leaves '#' as it is. Other characters become '?', so
            // they cannot match a keyword; the number parser below still gets the original text.
            for (char16_t c : s) word.push_back(c < 128 ? char(c | 0x20) : '?');
            if (word == "true" || word == "#true#") {
                b = true;
            } else if (word == "false" || word == "#false#") {
                b = false;
            } else {
                ParsedNumber n;
                HRESULT hr = parseNumber(s, &n);
                if (FAILED(hr)) return hr;
                // digits is empty exactly when the number is zero, so "0.00" is False and "0.001"
                // True, with no rounding or range limit involved.
                b = n.radix ? n.radixValue != 0 : !n.digits.empty();
            }
        } else if (v.vt == VT_CY) {
            b = v.cyVal.int64 != 0;
        } else if (v.vt == VT_BOOL) {
            b = v.boolVal != 0;
        } else {
            double x;
            HRESULT hr = realOf(v, &x);
            if (FAILED(hr)) return hr;
            // Tests the value without rounding it, so 0.4 is True; NaN differs from zero and is
            // True as well.
            b = x != 0;
        }
        VariantInit(out);
        out->vt = VT_BOOL;
        out->boolVal = b ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }

    HRESULT toText(const VARIANT& v, VARIANT* out) const {
        std::string s;
        if (isInteger(v.vt)) {
            s = formatInt(intOf(v));
        } else {
            switch (v.vt) {
            // Leaves s empty, so the result is a BSTR of length zero.
            case VT_EMPTY: break;
            case VT_BOOL:
                if (flags & (VARIANT_ALPHABOOL | VARIANT_LOCALBOOL))
                    s = v.boolVal ? "True" : "False";
                else
                    s = v.boolVal ? "-1" : "0";
                break;
            case VT_R4: s = formatReal(v.fltVal, 7); break;
            case VT_R8: s = formatReal(v.dblVal, 15); break;
            case VT_CY: s = formatCurrency(v.cyVal.int64); break;
            case VT_DATE: {
                HRESULT hr = formatDate(v.date, &s);
                if (FAILED(hr)) return hr;
                break;
            }
            default: return DISP_E_TYPEMISMATCH;
            }
        }
        // The formatters produce plain ASCII, so widening each char is enough. The new BSTR
        // belongs to *out.
        BSTR b = SysAllocString(widen(s));
        if (!b) return E_OUTOFMEMORY;
        VariantInit(out);
        out->vt = VT_BSTR;
        out->bstrVal = b;
        return S_OK;
    }

    HRESULT toObject(const VARIANT& v, VARTYPE vt, VARIANT* out) const {
        // Leaves a null pointer in the payload, which the empty and null-object cases below rely
        // on when they set only the tag.
        VariantInit(out);
        if (v.vt == VT_EMPTY) {
            out->vt = vt;  // an empty value is the null object
            return S_OK;
        }
        if (v.vt != VT_DISPATCH && v.vt != VT_UNKNOWN) return DISP_E_TYPEMISMATCH;
        if (!v.punkVal) {
            out->vt = vt;
            return S_OK;
        }
        void* p = nullptr;
        REFIID iid = vt == VT_DISPATCH ? IID_IDispatch : IID_IUnknown;
        HRESULT hr = v.punkVal->QueryInterface(iid, &p);
        // A missing IDispatch means that the object cannot take this type, so it is reported as a
        // mismatch; a failed query for IUnknown keeps its own code.
        if (FAILED(hr) || !p) return vt == VT_DISPATCH ? DISP_E_TYPEMISMATCH : hr;
        out->vt = vt;
        // Hands the reference from QueryInterface over to *out, so no AddRef follows. punkVal and
        // pdispVal share the same storage.
        out->punkVal = static_cast<IUnknown*>(p);
        return S_OK;
    }

    // Expects a tag that isValidSource accepted and an empty *out. The order of the tests below
    // matters, as several rely on earlier ones having sent their cases away.
    HRESULT convert(const VARIANT* src, VARTYPE vt, VARIANT* out, int depth) const {
        HRESULT hr;
        if (src->vt & VT_BYREF) {
            // Convert a by-value copy of what the reference points at.
            VARIANT value;
            // VariantCopyInd clears its destination, so value must be a valid empty VARIANT first.
            // If the copy fails it stays empty and needs no clearing.
            VariantInit(&value);
            hr = VariantCopyInd(&value, src);
            if (FAILED(hr)) return hr;
            // The copy is no longer a reference, so this recursion goes one step and keeps the
            // same depth.
            hr = convert(&value, vt, out, depth);
            VariantClear(&value);
            return hr;
        }
        const VARIANT& v = *src;
        // Must precede the refusals below: it is what lets an array, VT_NULL, VT_ERROR or
        // VT_DECIMAL convert to its own type.
        if (v.vt == vt) return VariantCopy(out, &v);
        if ((v.vt & VT_ARRAY) || (vt & VT_ARRAY)) return DISP_E_TYPEMISMATCH;
        if (v.vt == VT_NULL) return DISP_E_TYPEMISMATCH;  // vt != VT_NULL here
        if (vt == VT_EMPTY) {
            VariantInit(out);
            return S_OK;
        }
        // Must come before the default member is read: an object asked for as an object is queried
        // for the interface, not for its value.
        if (vt == VT_DISPATCH || vt == VT_UNKNOWN) return toObject(v, vt, out);
        // A default member may itself be an object, and so on without end. Depths 0 to 8 allow
        // nine such reads in a row; the next level is a type mismatch.
        if (v.vt == VT_DISPATCH || v.vt == VT_UNKNOWN) {
            // An object's value: its default member, itself converted on.
            if (depth > 8) return DISP_E_TYPEMISMATCH;
            VARIANT value;
            hr = defaultValue(v, &value);
            if (FAILED(hr)) return hr;
            VARIANT result;
            VariantInit(&result);
            hr = convert(&value, vt, &result, depth + 1);
            VariantClear(&value);
            // Moves the bytes and with them the ownership, so result is not cleared. On failure
            // *out stays untouched.
            if (SUCCEEDED(hr)) std::memcpy(out, &result, sizeof result);
            return hr;
        }
        if (v.vt == VT_DECIMAL || v.vt == VT_ERROR) return DISP_E_TYPEMISMATCH;
        if (isInteger(vt)) return toInteger(v, vt, out);
        switch (vt) {
        case VT_R4:
        case VT_R8: return toReal(v, vt, out);
        case VT_CY: return toCurrency(v, out);
        case VT_DATE: return toDate(v, out);
        case VT_BOOL: return toBool(v, out);
        case VT_BSTR: return toText(v, out);
        default: return DISP_E_TYPEMISMATCH;  // VT_NULL, VT_ERROR, VT_DECIMAL
        }
    }
};

// A result is a value, so VT_BYREF is refused. Plain VT_VARIANT is refused too, but an array of
// variants passes by the rule for sources.
bool isValidTarget(VARTYPE vt) {
    if (vt & VT_BYREF) return false;
    if (vt & VT_ARRAY) return isValidSource(vt);
    return IsVariantValueType(vt);
}

}  // namespace

// Passes locale 0.
HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, USHORT flags, VARTYPE vt) noexcept {
    return VariantChangeTypeEx(dest, src, 0, flags, vt);
}

HRESULT VariantChangeTypeEx(VARIANT* dest, const VARIANT* src, LCID lcid, USHORT flags,
                            VARTYPE vt) noexcept {
    if (!dest || !src) return E_INVALIDARG;
    if (!isValidSource(src->vt) || !isValidTarget(vt)) return DISP_E_BADVARTYPE;
    Converter c{lcid, flags};
    // The conversion builds its result apart from dest, so src stays readable when both are the
    // same VARIANT, and a failure leaves dest unchanged.
    VARIANT result;
    VariantInit(&result);
    HRESULT hr;
    // The function is noexcept, so an exception that escaped would end the process.
    try {
        hr = c.convert(src, vt, &result, 0);
    } catch (...) {  // std::string growth
        hr = E_OUTOFMEMORY;
    }
    if (FAILED(hr)) return hr;
    // Now that the result no longer needs src, release what dest held (src itself
    // when converting in place).
    hr = VariantClear(dest);
    // dest may refuse to be cleared, for example while it holds a locked array. It then keeps its
    // value, and the unused result is released here.
    if (FAILED(hr)) {
        VariantClear(&result);
        return hr;
    }
    // Ownership moves to dest with the bytes; clearing result afterwards would free what dest now
    // holds.
    std::memcpy(dest, &result, sizeof result);
    return S_OK;
}
