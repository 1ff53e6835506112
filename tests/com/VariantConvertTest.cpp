// VariantChangeType: one table of conversions, each row checked under every
// LCID that must share the one text rule, and again converting in place.
#include "TestValues.h"

#include <cfloat>
#include <limits>

using namespace testvals;

namespace {

// One conversion to check. src is turned into a live VARIANT by make, and vt and flags go straight
// to the call. want is compared only when the call gives the expected success, so rows that expect
// an error leave it as {}. flags comes last with a default of 0, so only the rows for Boolean text
// need to name it.
struct Row {
    Val src;
    VARTYPE vt;
    HRESULT hr;
    Val want;  // when hr is S_OK
    USHORT flags = 0;
};

constexpr HRESULT OK = S_OK;
constexpr HRESULT OVER = DISP_E_OVERFLOW;
constexpr HRESULT MISMATCH = DISP_E_TYPEMISMATCH;
// Used as a source only. NaN equals nothing, itself included, so a row that expected it back could
// not be checked by plain comparison.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
// 15:04:05 as a fraction of a day: 54245 seconds / 86400 = 0.627836 or so. The divisor must stay a
// floating-point literal, because 54245 / 86400 in integers is 0.
const double k150405 = (15 * 3600 + 4 * 60 + 5) / 86400.0;

// Many rows come in pairs on either side of a limit; keep both halves when editing. Rounding comes
// before the range check: 255.5 becomes 256 and overflows VT_UI1, while -32768.5 becomes -32768
// and fits VT_I2. Text must be rounded from all its digits: 1.00005 scales to 10000.5 and gives
// 10000, but 1.000050001 gives 10001. Hex text takes the target's width, so &HFFFF is -1 as VT_I2
// and 65535 as VT_I4. A negative date counts whole days back but its time forward: -1.25 is 6 AM
// on 12/29/1899.
const Row kRows[] = {
    // Integer ranges.
    {I4(255), VT_UI1, OK, UI1(255)},
    {I4(256), VT_UI1, OVER, {}},
    {I4(-1), VT_UI1, OVER, {}},
    {I2(-128), VT_I1, OK, I1(-128)},
    {I2(-129), VT_I1, OVER, {}},
    {I4(-32768), VT_I2, OK, I2(-32768)},
    {I4(40000), VT_I2, OVER, {}},
    {I4(-1), VT_UI4, OVER, {}},
    {I4(-5), VT_INT, OK, Int(-5)},
    {I8(INT64_MAX), VT_I4, OVER, {}},
    {UI8(uint64_t(INT64_MAX) + 1), VT_I8, OVER, {}},
    {UI4(0xFFFFFFFF), VT_I8, OK, I8(0xFFFFFFFF)},
    {UI4(0xFFFFFFFF), VT_I4, OVER, {}},
    {I8(-1), VT_UI8, OVER, {}},
    {UI8(UINT64_MAX), VT_R8, OK, R8(18446744073709551615.0)},
    {UInt(7), VT_I2, OK, I2(7)},
    // Reals to integers: half to even, then the range.
    {R8(2.5), VT_I4, OK, I4(2)},
    {R8(3.5), VT_I4, OK, I4(4)},
    {R8(-2.5), VT_I4, OK, I4(-2)},
    {R8(-3.5), VT_I4, OK, I4(-4)},
    {R8(2.5000001), VT_I4, OK, I4(3)},
    {R8(-0.4), VT_I4, OK, I4(0)},
    {R4(0.5), VT_UI1, OK, UI1(0)},
    {R4(1.5), VT_UI1, OK, UI1(2)},
    {R8(255.5), VT_UI1, OVER, {}},  // rounds to 256
    {R8(254.5), VT_UI1, OK, UI1(254)},
    {R8(-0.5), VT_UI1, OK, UI1(0)},
    {R8(32767.5), VT_I2, OVER, {}},
    {R8(-32768.5), VT_I2, OK, I2(-32768)},
    {R8(2147483647.4), VT_I4, OK, I4(2147483647)},
    {R8(2147483647.5), VT_I4, OVER, {}},
    {R8(kNaN), VT_I4, OVER, {}},
    {R8(1e300), VT_I8, OVER, {}},
    {R8(1e300), VT_R4, OVER, {}},
    {R8(-1e39), VT_R4, OVER, {}},
    {R8(1.5), VT_R4, OK, R4(1.5)},
    {Date(2.5), VT_I4, OK, I4(2)},
    {Date(2.75), VT_R8, OK, R8(2.75)},
    // Currency: scaled by 10000, rounds half to even.
    {Cy(25000), VT_I4, OK, I4(2)},
    {Cy(35000), VT_I4, OK, I4(4)},
    {Cy(-15000), VT_I4, OK, I4(-2)},
    {Cy(-25001), VT_I4, OK, I4(-3)},
    {Cy(12345), VT_R8, OK, R8(1.2345)},
    {I4(-3), VT_CY, OK, Cy(-30000)},
    {R8(2.5), VT_CY, OK, Cy(25000)},
    {R8(1e15), VT_CY, OVER, {}},
    {I8(INT64_MAX), VT_CY, OVER, {}},
    {Cy(INT64_MAX), VT_I8, OK, I8(922337203685478)},
    // Booleans.
    {Bool(true), VT_I4, OK, I4(-1)},
    {Bool(true), VT_I2, OK, I2(-1)},
    {Bool(true), VT_UI1, OK, UI1(255)},
    {Bool(true), VT_UI2, OK, UI2(0xFFFF)},
    {Bool(false), VT_UI1, OK, UI1(0)},
    {Bool(true), VT_R8, OK, R8(-1)},
    {Bool(true), VT_CY, OK, Cy(-10000)},
    {Bool(true), VT_DATE, OK, Date(-1)},
    {I4(5), VT_BOOL, OK, Bool(true)},
    {I4(0), VT_BOOL, OK, Bool(false)},
    {R8(0.1), VT_BOOL, OK, Bool(true)},
    {Cy(0), VT_BOOL, OK, Bool(false)},
    {Date(0), VT_BOOL, OK, Bool(false)},
    // Empty is 0 / "" / False; Null converts only to Null; errors to nothing else.
    {Empty(), VT_I4, OK, I4(0)},
    {Empty(), VT_UI1, OK, UI1(0)},
    {Empty(), VT_R8, OK, R8(0)},
    {Empty(), VT_CY, OK, Cy(0)},
    {Empty(), VT_DATE, OK, Date(0)},
    {Empty(), VT_BOOL, OK, Bool(false)},
    {Empty(), VT_BSTR, OK, Str(u"")},
    {Empty(), VT_NULL, MISMATCH, {}},
    {Null(), VT_NULL, OK, Null()},
    {Null(), VT_I4, MISMATCH, {}},
    {Null(), VT_BSTR, MISMATCH, {}},
    {Null(), VT_BOOL, MISMATCH, {}},
    {Null(), VT_EMPTY, MISMATCH, {}},
    {I4(1), VT_NULL, MISMATCH, {}},
    {Err(DISP_E_PARAMNOTFOUND), VT_I4, MISMATCH, {}},
    {Err(DISP_E_PARAMNOTFOUND), VT_BSTR, MISMATCH, {}},
    {Err(5), VT_ERROR, OK, Err(5)},
    {I4(5), VT_ERROR, MISMATCH, {}},
    {I4(5), VT_EMPTY, OK, Empty()},
    // Text to integers: blanks, signs, separators, exponents, radix prefixes.
    {Str(u"42"), VT_I4, OK, I4(42)},
    {Str(u"  42\t"), VT_I4, OK, I4(42)},
    {Str(u"-17"), VT_I4, OK, I4(-17)},
    {Str(u"+5"), VT_I4, OK, I4(5)},
    {Str(u" - 5"), VT_I4, OK, I4(-5)},
    {Str(u"5-"), VT_I4, OK, I4(-5)},
    {Str(u"(5)"), VT_I4, OK, I4(-5)},
    {Str(u"-5-"), VT_I4, MISMATCH, {}},
    {Str(u"(5"), VT_I4, MISMATCH, {}},
    {Str(u"1,234,567"), VT_I4, OK, I4(1234567)},
    {Str(u"1,,2"), VT_I4, MISMATCH, {}},
    {Str(u",5"), VT_I4, MISMATCH, {}},
    {Str(u"5,"), VT_I4, MISMATCH, {}},
    {Str(u"1.5E3"), VT_I4, OK, I4(1500)},
    {Str(u"15e-1"), VT_I4, OK, I4(2)},
    {Str(u"2.5"), VT_I4, OK, I4(2)},
    {Str(u"3.5"), VT_I4, OK, I4(4)},
    {Str(u"2.50000000000000000001"), VT_I4, OK, I4(3)},
    {Str(u"0.5"), VT_I4, OK, I4(0)},
    {Str(u".6"), VT_I4, OK, I4(1)},
    {Str(u"0.0001"), VT_I4, OK, I4(0)},
    {Str(u"5."), VT_I4, OK, I4(5)},
    {Str(u"$12"), VT_I4, OK, I4(12)},
    {Str(u"0000000000000000000000000000000000000000012"), VT_I1, OK, I1(12)},
    {Str(u"&HFF"), VT_I4, OK, I4(255)},
    {Str(u"&hff"), VT_UI1, OK, UI1(255)},
    {Str(u"&O17"), VT_I4, OK, I4(15)},
    {Str(u"&HFFFF"), VT_I2, OK, I2(-1)},
    {Str(u"&HFFFF"), VT_I4, OK, I4(65535)},
    {Str(u"&HFFFFFFFF"), VT_I4, OK, I4(-1)},
    {Str(u"&H1FFFF"), VT_I2, OVER, {}},
    {Str(u"&HFFFF"), VT_R8, OK, R8(65535)},
    {Str(u"&HG"), VT_I4, MISMATCH, {}},
    {Str(u"&O8"), VT_I4, MISMATCH, {}},
    {Str(u"&H"), VT_I4, MISMATCH, {}},
    {Str(u"&H10000000000000000"), VT_UI8, OVER, {}},
    {Str(u"2147483647"), VT_I4, OK, I4(2147483647)},
    {Str(u"2147483648"), VT_I4, OVER, {}},
    {Str(u"-2147483648"), VT_I4, OK, I4(INT32_MIN)},
    {Str(u"18446744073709551615"), VT_UI8, OK, UI8(UINT64_MAX)},
    {Str(u"9223372036854775807"), VT_I8, OK, I8(INT64_MAX)},
    {Str(u"1e40"), VT_I8, OVER, {}},
    {Str(u"300"), VT_UI1, OVER, {}},
    {Str(u""), VT_I4, MISMATCH, {}},
    {Str(u"   "), VT_I4, MISMATCH, {}},
    {Str(u"abc"), VT_I4, MISMATCH, {}},
    {Str(u"12abc"), VT_I4, MISMATCH, {}},
    {Str(u"1 2"), VT_I4, MISMATCH, {}},
    {Str(u"1e"), VT_I4, MISMATCH, {}},
    {Str(u"."), VT_I4, MISMATCH, {}},
    {Str(u"-"), VT_I4, MISMATCH, {}},
    {Str(u"1/2/2020"), VT_I4, MISMATCH, {}},
    // Text to reals and currency.
    {Str(u"3.14159"), VT_R8, OK, R8(3.14159)},
    {Str(u" -1.5e-3 "), VT_R8, OK, R8(-0.0015)},
    {Str(u"1,000.25"), VT_R8, OK, R8(1000.25)},
    {Str(u"1e400"), VT_R8, OVER, {}},
    {Str(u"1e-400"), VT_R8, OK, R8(0)},
    {Str(u"1e39"), VT_R4, OVER, {}},
    {Str(u"0.1"), VT_R4, OK, R4(0.1f)},
    {Str(u"922337203685477.5807"), VT_CY, OK, Cy(INT64_MAX)},
    {Str(u"922337203685477.5808"), VT_CY, OVER, {}},
    {Str(u"-922337203685477.5808"), VT_CY, OK, Cy(INT64_MIN)},
    {Str(u"1.00005"), VT_CY, OK, Cy(10000)},
    {Str(u"1.00015"), VT_CY, OK, Cy(10002)},
    {Str(u"1.000050001"), VT_CY, OK, Cy(10001)},
    {Str(u"$12.50"), VT_CY, OK, Cy(125000)},
    {Str(u"(0.5)"), VT_CY, OK, Cy(-5000)},
    // Text to booleans.
    {Str(u"True"), VT_BOOL, OK, Bool(true)},
    {Str(u"false"), VT_BOOL, OK, Bool(false)},
    {Str(u"  TRUE "), VT_BOOL, OK, Bool(true)},
    {Str(u"0"), VT_BOOL, OK, Bool(false)},
    {Str(u"-1"), VT_BOOL, OK, Bool(true)},
    {Str(u"0.0"), VT_BOOL, OK, Bool(false)},
    {Str(u"2"), VT_BOOL, OK, Bool(true)},
    {Str(u"yes"), VT_BOOL, MISMATCH, {}},
    {Str(u""), VT_BOOL, MISMATCH, {}},
    // Text to dates.
    {Str(u"1/2/2020"), VT_DATE, OK, Date(43832)},
    {Str(u" 01/02/2020 "), VT_DATE, OK, Date(43832)},
    {Str(u"1/2/2020 3:04:05 PM"), VT_DATE, OK, Date(43832 + k150405)},
    {Str(u"1/2/2020 15:04:05"), VT_DATE, OK, Date(43832 + k150405)},
    {Str(u"1/2/2020 3:04:05 pm"), VT_DATE, OK, Date(43832 + k150405)},
    {Str(u"2020-01-02"), VT_DATE, OK, Date(43832)},
    {Str(u"2020/1/2 15:04:05"), VT_DATE, OK, Date(43832 + k150405)},
    {Str(u"January 2, 2020"), VT_DATE, OK, Date(43832)},
    {Str(u"2 Jan 2020"), VT_DATE, OK, Date(43832)},
    {Str(u"Thursday, January 2, 2020"), VT_DATE, OK, Date(43832)},
    {Str(u"Jan 2020"), VT_DATE, OK, Date(43831)},
    {Str(u"1/2/99"), VT_DATE, OK, Date(36162)},
    {Str(u"1/2/29"), VT_DATE, OK, Date(47120)},
    {Str(u"1/2/30"), VT_DATE, OK, Date(10960)},
    {Str(u"12/30/1899"), VT_DATE, OK, Date(0)},
    {Str(u"12/29/1899 6:00:00 AM"), VT_DATE, OK, Date(-1.25)},
    {Str(u"12/31/9999 11:59:59 PM"), VT_DATE, OK, Date(2958465 + 86399 / 86400.0)},
    {Str(u"1/1/100"), VT_DATE, OK, Date(-657434)},
    {Str(u"6:00:00 AM"), VT_DATE, OK, Date(0.25)},
    {Str(u"12:00:00 AM"), VT_DATE, OK, Date(0)},
    {Str(u"12:00 PM"), VT_DATE, OK, Date(0.5)},
    {Str(u"6 PM"), VT_DATE, OK, Date(0.75)},
    {Str(u"15:30"), VT_DATE, OK, Date(15.5 / 24)},
    {Str(u"2/29/2020"), VT_DATE, OK, Date(43890)},
    {Str(u"2/29/2021"), VT_DATE, MISMATCH, {}},
    {Str(u"13/1/2020"), VT_DATE, MISMATCH, {}},
    {Str(u"1/32/2020"), VT_DATE, MISMATCH, {}},
    {Str(u"1/1/10000"), VT_DATE, MISMATCH, {}},
    {Str(u"25:00"), VT_DATE, MISMATCH, {}},
    {Str(u"10:60"), VT_DATE, MISMATCH, {}},
    {Str(u"13:00 PM"), VT_DATE, MISMATCH, {}},
    {Str(u"1/2/2020 3:04:05 PM PM"), VT_DATE, MISMATCH, {}},
    {Str(u"42"), VT_DATE, MISMATCH, {}},
    {Str(u"soon"), VT_DATE, MISMATCH, {}},
    {Str(u""), VT_DATE, MISMATCH, {}},
    // Numbers to dates: the range 0100-01-01 .. 9999-12-31.
    {R8(43832.5), VT_DATE, OK, Date(43832.5)},
    {I4(-657434), VT_DATE, OK, Date(-657434)},
    {I4(-657435), VT_DATE, OVER, {}},
    {R8(2958465.9), VT_DATE, OK, Date(2958465.9)},
    {R8(2958466), VT_DATE, OVER, {}},
    {R8(kNaN), VT_DATE, OVER, {}},
    // Numbers to text.
    {I4(-42), VT_BSTR, OK, Str(u"-42")},
    {I1(-128), VT_BSTR, OK, Str(u"-128")},
    {UI8(UINT64_MAX), VT_BSTR, OK, Str(u"18446744073709551615")},
    {I8(INT64_MIN), VT_BSTR, OK, Str(u"-9223372036854775808")},
    {R8(1.5), VT_BSTR, OK, Str(u"1.5")},
    {R8(100), VT_BSTR, OK, Str(u"100")},
    {R8(-0.0), VT_BSTR, OK, Str(u"0")},
    {R8(0.1 + 0.2), VT_BSTR, OK, Str(u"0.3")},
    {R8(1.0 / 3), VT_BSTR, OK, Str(u"0.333333333333333")},
    {R8(123456789012345), VT_BSTR, OK, Str(u"123456789012345")},
    {R8(1e15), VT_BSTR, OK, Str(u"1E+15")},
    {R8(1e20), VT_BSTR, OK, Str(u"1E+20")},
    {R8(123456789012345678.0), VT_BSTR, OK, Str(u"1.23456789012346E+17")},
    {R8(0.0001), VT_BSTR, OK, Str(u"0.0001")},
    {R8(0.00001), VT_BSTR, OK, Str(u"1E-05")},
    {R8(-2.5e-10), VT_BSTR, OK, Str(u"-2.5E-10")},
    {R4(0.1f), VT_BSTR, OK, Str(u"0.1")},
    {R4(1.0f / 3), VT_BSTR, OK, Str(u"0.3333333")},
    {R4(16777216.0f), VT_BSTR, OK, Str(u"1.677722E+07")},
    {Cy(125000), VT_BSTR, OK, Str(u"12.5")},
    {Cy(30000), VT_BSTR, OK, Str(u"3")},
    {Cy(-1), VT_BSTR, OK, Str(u"-0.0001")},
    {Cy(-12345678), VT_BSTR, OK, Str(u"-1234.5678")},
    {Cy(INT64_MIN), VT_BSTR, OK, Str(u"-922337203685477.5808")},
    // Booleans to text: words only when asked for.
    {Bool(true), VT_BSTR, OK, Str(u"-1")},
    {Bool(false), VT_BSTR, OK, Str(u"0")},
    {Bool(true), VT_BSTR, OK, Str(u"True"), VARIANT_ALPHABOOL},
    {Bool(false), VT_BSTR, OK, Str(u"False"), VARIANT_ALPHABOOL},
    {Bool(true), VT_BSTR, OK, Str(u"True"), VARIANT_LOCALBOOL},
    // Dates to text: the date alone at midnight, the time alone on day 0.
    {Date(0), VT_BSTR, OK, Str(u"12:00:00 AM")},
    {Date(2), VT_BSTR, OK, Str(u"1/1/1900")},
    {Date(2.5), VT_BSTR, OK, Str(u"1/1/1900 12:00:00 PM")},
    {Date(0.25), VT_BSTR, OK, Str(u"6:00:00 AM")},
    {Date(-0.75), VT_BSTR, OK, Str(u"6:00:00 PM")},
    {Date(-1.25), VT_BSTR, OK, Str(u"12/29/1899 6:00:00 AM")},
    {Date(43832 + k150405), VT_BSTR, OK, Str(u"1/2/2020 3:04:05 PM")},
    {Date(43832.62783564), VT_BSTR, OK, Str(u"1/2/2020 3:04:05 PM")},  // rounds to the second
    {Date(0.999999999), VT_BSTR, OK, Str(u"12/31/1899")},
    {Date(2958465 + 86399 / 86400.0), VT_BSTR, OK, Str(u"12/31/9999 11:59:59 PM")},
    {Date(1e7), VT_BSTR, OVER, {}},
    // Same type: a plain copy.
    {Str(u"x"), VT_BSTR, OK, Str(u"x")},
    {I4(3), VT_I4, OK, I4(3)},
};

// The parameter is the LCID alone. Rows are looped over inside the test, so a failing row is
// identified by its message and not by the test name.
class ConvertTable : public ::testing::TestWithParam<LCID> {};

// Each row gets new variants, so nothing carries over from one row to the next. The first call
// writes to a separate dst and leaves src usable, which lets the second call convert the same src
// onto itself.
TEST_P(ConvertTable, EveryRowUnderThisLocale) {
    const LCID lcid = GetParam();
    for (const Row& row : kRows) {
        Var src;
        make(row.src, &src);
        // Built before any conversion, because the in-place call overwrites src and a later
        // description would show the result instead of the input.
        std::string what = describe(src) + " -> vt " + std::to_string(row.vt);
        Var dst;
        HRESULT hr = VariantChangeTypeEx(&dst, &src, lcid, row.flags, row.vt);
        EXPECT_EQ(hr, row.hr) << what;
        // With the wrong result code neither want nor the untouched-destination check means
        // anything, so the rest of the row is skipped, the in-place half included.
        if (hr != row.hr) continue;
        if (SUCCEEDED(hr)) {
            EXPECT_TRUE(same(dst, row.want)) << what << " gave " << describe(dst);
        } else {
            // dst was empty going in, so any other type here means that the failed call wrote to
            // it.
            EXPECT_EQ(dst.vt, VT_EMPTY) << what << ": a failure must leave dest alone";
        }
        // In place: the same answer, and on failure the source stays intact.
        hr = VariantChangeTypeEx(&src, &src, lcid, row.flags, row.vt);
        EXPECT_EQ(hr, row.hr) << what << " (in place)";
        // Both codes are tested because the EXPECT above does not stop the loop. If a row that
        // should fail succeeds in place, its want is only a placeholder and must not be compared.
        if (SUCCEEDED(hr) && SUCCEEDED(row.hr)) {
            EXPECT_TRUE(same(src, row.want)) << what << " in place gave " << describe(src);
        }
        // Depends on the actual result alone, so the source is checked for damage even when the
        // failure itself was unexpected.
        if (FAILED(hr)) {
            EXPECT_TRUE(same(src, row.src)) << what << " (in place)";
        }
    }
}

// LCID 0 is the neutral locale and 0x409 is US English; the other two are the symbolic defaults
// for the user and the system. All four run the same rows with the same expected text, so a
// conversion that picked up regional separators or date order would fail under at least one of
// them.
INSTANTIATE_TEST_SUITE_P(Locales, ConvertTable,
                         ::testing::Values(LCID(0), LCID(0x409), LOCALE_USER_DEFAULT,
                                           LOCALE_SYSTEM_DEFAULT));

// What we print we read back: text made from a value converts to that value.
TEST(Convert, TextRoundTrips) {
    // Apart from the reals, these values survive their text form exactly. The dates fall on whole
    // seconds because date text carries nothing finer, and a new entry with a fraction of a second
    // would not come back the same. The limits of VT_CY, VT_I8 and VT_UI8 are here because their
    // text must be parsed without passing through a double.
    const Val values[] = {R8(1.0 / 3),   R8(-2.5e-10),  R8(123456.789), R8(1e300),
                          Cy(INT64_MIN), Cy(-12345678), I8(INT64_MIN),  UI8(UINT64_MAX),
                          Bool(true),    Bool(false),   Date(-1.25),    Date(43832 + k150405),
                          Date(0.5),     Date(2958465), Date(-657434)};
    for (const Val& v : values) {
        // The flag matters only to the two Booleans: true is written as "-1" with 0 and as "True"
        // with VARIANT_ALPHABOOL. Other values simply make the same trip twice.
        for (USHORT flags : {USHORT(0), VARIANT_ALPHABOOL}) {
            Var src, text, back;
            make(v, &src);
            ASSERT_EQ(VariantChangeType(&text, &src, flags, VT_BSTR), S_OK) << describe(src);
            // Reads back with flags 0 whatever was used for writing, so both spellings of a
            // Boolean must be understood without a hint.
            ASSERT_EQ(VariantChangeType(&back, &text, 0, v.vt), S_OK) << describe(text);
            // Text holds 15 significant digits, so a double may come back slightly off. Rounding
            // there costs at most 5 parts in 10^15, inside the 1e-14 allowed. For 1/3 the text is
            // 0.333333333333333, which is about 3.3e-16 short against a tolerance of 3.3e-15.
            if (v.vt == VT_R8) {
                // 15 digits: equal to 15 significant digits.
                EXPECT_NEAR(back.dblVal, v.r, std::fabs(v.r) * 1e-14) << describe(text);
            } else {
                EXPECT_TRUE(same(back, v)) << describe(text) << " read back as " << describe(back);
            }
        }
    }
}

// Covers a reference to a number, to a BSTR and to a whole variant, then a conversion that
// overwrites the reference itself. The referenced storage belongs to the test throughout, so no
// call may free it or hand it out as its own.
TEST(Convert, ByReferenceSourcesAreFollowed) {
    LONG l = 7;
    Var ref;
    ref.vt = VT_BYREF | VT_I4;
    ref.plVal = &l;
    Var out;
    ASSERT_EQ(VariantChangeType(&out, &ref, 0, VT_BSTR), S_OK);
    EXPECT_EQ(BstrToU16(out.bstrVal), u"7");

    // Same type by reference: a by-value copy the caller owns.
    BSTR b = SysAllocString(u"12");
    // bref points at the variable b and does not own the string, so the test has to free b itself
    // at the end.
    Var bref;
    bref.vt = VT_BYREF | VT_BSTR;
    bref.pbstrVal = &b;
    Var copy;
    ASSERT_EQ(VariantChangeType(&copy, &bref, 0, VT_BSTR), S_OK);
    EXPECT_EQ(copy.vt, VT_BSTR);
    // The pointers must differ. If copy shared b, the string would have two owners and be freed
    // twice.
    EXPECT_NE(copy.bstrVal, b);
    EXPECT_EQ(BstrToU16(copy.bstrVal), u"12");

    // Two steps in one call: the reference leads to inner, and the text "12" found there is then
    // converted to VT_I2.
    Var inner;
    make(Str(u"12"), &inner);
    Var vref;
    vref.vt = VT_BYREF | VT_VARIANT;
    vref.pvarVal = &inner;
    Var i2;
    ASSERT_EQ(VariantChangeType(&i2, &vref, 0, VT_I2), S_OK);
    EXPECT_EQ(i2.vt, VT_I2);
    EXPECT_EQ(i2.iVal, 12);

    // In place on a reference: the reference is replaced, the referenced BSTR kept.
    ASSERT_EQ(VariantChangeType(&bref, &bref, 0, VT_I4), S_OK);
    // The type has lost VT_BYREF, so the result 12 now lives in bref and no longer refers to b.
    EXPECT_EQ(bref.vt, VT_I4);
    EXPECT_EQ(bref.lVal, 12);
    // Reads b after bref was overwritten. Clearing the old content of bref must not have freed the
    // string, so this has to stay ahead of SysFreeString.
    EXPECT_EQ(BstrToU16(b), u"12");
    SysFreeString(b);
}

// Separates types that can never be a target, which give DISP_E_BADVARTYPE, from a valid type that
// this source cannot become, which gives DISP_E_TYPEMISMATCH. VT_I4 | VT_ARRAY is of the second
// kind: a proper type, but a single number does not turn into an array.
TEST(Convert, BadTypesAreRefused) {
    Var src, dst;
    make(I4(1), &src);
    EXPECT_EQ(VariantChangeType(&dst, &src, 0, VT_I4 | VT_BYREF), DISP_E_BADVARTYPE);
    EXPECT_EQ(VariantChangeType(&dst, &src, 0, VT_VARIANT), DISP_E_BADVARTYPE);
    EXPECT_EQ(VariantChangeType(&dst, &src, 0, 99), DISP_E_BADVARTYPE);
    EXPECT_EQ(VariantChangeType(&dst, &src, 0, VT_I4 | VT_ARRAY), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(VariantChangeType(nullptr, &src, 0, VT_I4), E_INVALIDARG);
    Var bad;
    // The invalid type is set by hand and must be put back to VT_EMPTY before the variant goes out
    // of scope, as the last line does.
    bad.vt = 99;
    EXPECT_EQ(VariantChangeType(&dst, &bad, 0, VT_I4), DISP_E_BADVARTYPE);
    bad.vt = VT_EMPTY;
}

TEST(Convert, ArraysConvertOnlyToTheirOwnType) {
    Var arr;
    arr.vt = VT_ARRAY | VT_I4;
    // Three LONGs with lower bound 0. arr owns the array, so the copy below needs one of its own.
    arr.parray = SafeArrayCreateVector(VT_I4, 0, 3);
    ASSERT_NE(arr.parray, nullptr);
    Var copy, text;
    ASSERT_EQ(VariantChangeType(&copy, &arr, 0, VT_ARRAY | VT_I4), S_OK);
    // A shared pointer would leave two variants owning one array.
    EXPECT_NE(copy.parray, arr.parray);
    EXPECT_EQ(VariantChangeType(&text, &arr, 0, VT_BSTR), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(text.vt, VT_EMPTY);
}

// An object whose default member answers a fixed value, counting references.
struct ValueObject : IDispatch {
    // Starts at 1 for the test's own hold on an object that lives on the stack. Release only
    // counts and never deletes, so the tests can read refs after every variant is gone and expect
    // 1 again.
    ULONG refs = 1;
    int invokes = 0;
    // What Invoke returns. Any failure code set here is returned before value is looked at.
    HRESULT answer = S_OK;
    Val value = I4(42);
    // A starting value that differs from DISPID_VALUE, which is 0, so a match afterwards proves
    // that Invoke was called with that id.
    DISPID lastDispid = 99;
    WORD lastFlags = 0;

    HRESULT QueryInterface(REFIID riid, void** ppv) noexcept override {
        if (riid == IID_IUnknown || riid == IID_IDispatch) {
            *ppv = static_cast<IDispatch*>(this);
            // The pointer handed out carries its own reference, which is why the object-to-object
            // conversions below raise the count by one each.
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() noexcept override { return ++refs; }
    ULONG Release() noexcept override { return --refs; }
    HRESULT GetTypeInfoCount(UINT* n) noexcept override {
        *n = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) noexcept override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) noexcept override {
        return E_NOTIMPL;
    }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO*, UINT*) noexcept override {
        // Counted before any check, so refused calls show up as well. The test of
        // VARIANT_NOVALUEPROP relies on this to prove that no call was made.
        ++invokes;
        lastDispid = id;
        lastFlags = flags;
        // Reading a default value takes no arguments, but the caller must still pass a DISPPARAMS;
        // a null one is refused.
        if (!params || params->cArgs != 0) return DISP_E_BADPARAMCOUNT;
        if (FAILED(answer)) return answer;
        // Builds a new value for each call, and the caller owns it. Changing value between
        // conversions therefore changes the next answer without touching earlier ones.
        make(value, result);
        return S_OK;
    }
};

// An object without IDispatch.
struct PlainObject : IUnknown {
    ULONG refs = 1;
    HRESULT QueryInterface(REFIID riid, void** ppv) noexcept override {
        if (riid == IID_IUnknown) {
            *ppv = this;
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        // IDispatch ends up here too, so there is no default member to ask and no way to convert
        // this object to VT_DISPATCH.
        return E_NOINTERFACE;
    }
    ULONG AddRef() noexcept override { return ++refs; }
    ULONG Release() noexcept override { return --refs; }
};

// Puts an object in a variant with the reference the variant owns.
void Hold(Var& v, IDispatch* object) {
    v.vt = VT_DISPATCH;
    v.pdispVal = object;
    // Balanced when the variant is cleared. The counts in the tests, 2 while one variant holds the
    // object and 1 afterwards, rest on it.
    object->AddRef();
}
// Overload resolution picks the variant type. A ValueObject fits both overloads and goes to
// IDispatch, the more derived base; a PlainObject fits only this one.
void Hold(Var& v, IUnknown* object) {
    v.vt = VT_UNKNOWN;
    v.punkVal = object;
    object->AddRef();
}

// The count on obj runs through the whole block: 1 for the test, 2 once src holds it, 3 with unk,
// 4 with disp, 3 after src becomes a number, and 1 when the block ends and the variants go. Adding
// a variant that holds obj shifts every later number.
TEST(Convert, ObjectsConvertThroughTheirDefaultMember) {
    ValueObject obj;
    {
        Var src;
        Hold(src, &obj);
        Var text;
        ASSERT_EQ(VariantChangeType(&text, &src, 0, VT_BSTR), S_OK);
        EXPECT_EQ(BstrToU16(text.bstrVal), u"42");
        EXPECT_EQ(obj.lastDispid, DISPID_VALUE);
        EXPECT_EQ(obj.lastFlags, DISPATCH_PROPERTYGET);

        // The default value is itself converted on: "7.5" to I4 rounds.
        obj.value = Str(u"7.5");
        Var i4;
        ASSERT_EQ(VariantChangeType(&i4, &src, 0, VT_I4), S_OK);
        // 7.5 lies midway between 7 and 8 and goes to the even one, as in the table.
        EXPECT_EQ(i4.lVal, 8);

        obj.value = Str(u"many");
        EXPECT_EQ(VariantChangeType(&i4, &src, 0, VT_I4), DISP_E_TYPEMISMATCH);
        // Still the result of the previous conversion: a failed call leaves a destination alone
        // even when it already holds a value.
        EXPECT_EQ(i4.lVal, 8);

        // With VARIANT_NOVALUEPROP the object must not be asked at all. Comparing the count before
        // and after catches a call whose answer was merely thrown away.
        int before = obj.invokes;
        EXPECT_EQ(VariantChangeType(&text, &src, VARIANT_NOVALUEPROP, VT_BSTR),
                  DISP_E_TYPEMISMATCH);
        EXPECT_EQ(obj.invokes, before);

        // A missing default member means that the object has no value, so it is reported as a type
        // mismatch. Other failures, such as E_ACCESSDENIED below, reach the caller unchanged.
        obj.answer = DISP_E_MEMBERNOTFOUND;
        EXPECT_EQ(VariantChangeType(&text, &src, 0, VT_BSTR), DISP_E_TYPEMISMATCH);
        obj.answer = E_ACCESSDENIED;
        EXPECT_EQ(VariantChangeType(&text, &src, 0, VT_BSTR), E_ACCESSDENIED);

        // Object to object: a new reference through QueryInterface.
        Var unk;
        ASSERT_EQ(VariantChangeType(&unk, &src, 0, VT_UNKNOWN), S_OK);
        EXPECT_EQ(unk.punkVal, static_cast<IUnknown*>(&obj));
        EXPECT_EQ(obj.refs, 3u);
        Var disp;
        // Starts from the VT_UNKNOWN variant, so IDispatch has to be found by asking the object
        // for it.
        ASSERT_EQ(VariantChangeType(&disp, &unk, 0, VT_DISPATCH), S_OK);
        EXPECT_EQ(obj.refs, 4u);

        // Converting the object in place drops the reference it held.
        obj.answer = S_OK;
        // answer and value must be restored first, because the in-place conversion reads the
        // default member before it lets go of the object.
        obj.value = I4(1);
        ASSERT_EQ(VariantChangeType(&src, &src, 0, VT_I4), S_OK);
        EXPECT_EQ(obj.refs, 3u);
    }
    EXPECT_EQ(obj.refs, 1u);

    PlainObject plain;
    {
        Var src;
        Hold(src, &plain);
        Var out;
        EXPECT_EQ(VariantChangeType(&out, &src, 0, VT_I4), DISP_E_TYPEMISMATCH);
        EXPECT_EQ(VariantChangeType(&out, &src, 0, VT_DISPATCH), DISP_E_TYPEMISMATCH);
        // One reference for the test and one for src: neither failed conversion may leave an extra
        // one behind.
        EXPECT_EQ(plain.refs, 2u);
    }
    EXPECT_EQ(plain.refs, 1u);

    Var nothing, out;
    // Set to VT_DISPATCH without an object. There is nothing to ask for a value, so the result is
    // an error and not empty text.
    nothing.vt = VT_DISPATCH;
    EXPECT_EQ(VariantChangeType(&out, &nothing, 0, VT_BSTR), DISP_E_TYPEMISMATCH);
    // The reverse case succeeds: an empty variant becomes a VT_DISPATCH that holds a null pointer.
    Var empty;
    ASSERT_EQ(VariantChangeType(&out, &empty, 0, VT_DISPATCH), S_OK);
    EXPECT_EQ(out.vt, VT_DISPATCH);
    EXPECT_EQ(out.pdispVal, nullptr);
    EXPECT_EQ(VariantChangeType(&out, &empty, 0, VT_I4), S_OK);
    // From here on the variable named empty holds the number 1, which unlike an empty value cannot
    // become an object.
    make(I4(1), &empty);
    Var obj2;
    EXPECT_EQ(VariantChangeType(&obj2, &empty, 0, VT_DISPATCH), DISP_E_TYPEMISMATCH);
}

// An object whose default value is itself must not recurse forever.
TEST(Convert, SelfReferentialDefaultValueStops) {
    // Every default value leads back to the same object, so following values until a plain one
    // turns up would never end. The conversion has to give up by itself and report a type
    // mismatch.
    struct Loop : ValueObject {
        HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT* result, EXCEPINFO*,
                       UINT*) noexcept override {
            ++invokes;
            result->vt = VT_DISPATCH;
            result->pdispVal = this;
            // The returned variant owns this reference. Each round adds one, so the final count of
            // 1 shows that every intermediate result was cleared.
            AddRef();
            return S_OK;
        }
    } loop;
    {
        Var src, out;
        Hold(src, &loop);
        EXPECT_EQ(VariantChangeType(&out, &src, 0, VT_I4), DISP_E_TYPEMISMATCH);
        // Only requires a modest bound. The exact depth at which the conversion stops is left
        // open.
        EXPECT_LT(loop.invokes, 20);
    }
    EXPECT_EQ(loop.refs, 1u);
}

}  // namespace
