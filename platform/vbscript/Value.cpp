/*
 * Implements the values of the script language: conversions between VARIANT types, the operators,
 * number and date texts, and calls through IDispatch. Operands first pass through plain, which
 * follows references and replaces an object by its default value; Binary then sends them to arith,
 * logical or Compare, or computes the result itself. Integer results take the smallest fitting
 * type through narrow, and currency is computed in 128-bit integers. Numeric text is read by
 * parseNumberText, and failures leave as a thrown ScriptError. New texts and arrays are reported
 * through NoteHeld before they are allocated, so the memory limit can refuse them first.
 */
#include "platform/vbscript/Value.h"

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/mfc/Locale.h"
#include "platform/mfc/Services.h"
#include "platform/vbscript/Lexer.h"
#include "platform/vbscript/ScriptError.h"

namespace vbs {
namespace {

// Overflow is kept apart from NotANumber because numberOf raises a different error for each: 6 for
// "1e400", 13 for "abc".
enum class NumberParse : uint8_t { Ok, NotANumber, Overflow };
// Declared early because numberOf needs it. *out is written on Ok alone, so callers must not read
// it after another result.
NumberParse parseNumberText(std::u16string_view s, double* out) noexcept;

// Plain form of v for an operator: byrefs followed, objects replaced by their
// default value (kept alive in holder).
const VARIANT& plain(const VARIANT& v, Var& holder) {
    // The returned reference points either into v or into holder, so both must outlive its use.
    const VARIANT& d = Deref(v);
    // Fetching the default value calls into the object, which can run other code and can throw.
    // The result is never an object itself, because ValueOf refuses one.
    if (d.vt == VT_DISPATCH || d.vt == VT_UNKNOWN) {
        holder = ValueOf(d);
        return holder;
    }
    // A reference that Deref left in place is copied into holder, and assign resolves it there
    // through VariantCopyInd.
    if (d.vt & VT_BYREF) {
        holder.assign(d);
        return holder;
    }
    return d;
}

// Empty and Boolean count as integers because they have the exact values 0 and -1 or 0. A type
// added here also needs a case in intOf.
bool isIntegral(VARTYPE t) {
    return t == VT_EMPTY || t == VT_BOOL || t == VT_UI1 || t == VT_I2 || t == VT_I4;
}

// True is -1, all bits set, which lets the bitwise operators double as logical ones. The default
// of 0 is right for Empty; callers screen other types with isIntegral.
int64_t intOf(const VARIANT& v) {
    switch (v.vt) {
    case VT_BOOL: return v.boolVal ? -1 : 0;
    case VT_UI1: return v.bVal;
    case VT_I2: return v.iVal;
    case VT_I4: return v.lVal;
    default: return 0;
    }
}

// Integer rank for results: Byte 0, Integer 1, Long 2.
int intRank(VARTYPE t) {
    if (t == VT_UI1) return 0;
    if (t == VT_I4) return 2;
    // Everything except Byte and Long ranks as Integer, Empty and Boolean included.
    return 1;
}

// Gives v the smallest type that holds it and is not below the rank. Two Bytes 200 + 100 give
// Integer 300, Integer 32767 + 1 gives Long 32768, and a sum past the Long range becomes a Double
// and raises no overflow.
Var narrow(int64_t v, int rank) {
    if (rank == 0 && v >= 0 && v <= 255) {
        Var r;
        r.vt = VT_UI1;
        r.bVal = static_cast<uint8_t>(v);
        return r;
    }
    if (rank <= 1 && v >= -32768 && v <= 32767) return Var::I2(static_cast<int16_t>(v));
    if (v >= INT32_MIN && v <= INT32_MAX) return Var::I4(static_cast<int32_t>(v));
    return Var::R8(static_cast<double>(v));
}

// Expects an operand already made plain: an object or array ends in a type mismatch here. Null has
// its own error, so operators that pass Null on must test for it first.
double numberOf(const VARIANT& v) {
    switch (v.vt) {
    case VT_EMPTY: return 0;
    case VT_BOOL: return v.boolVal ? -1 : 0;
    case VT_UI1: return v.bVal;
    case VT_I2: return v.iVal;
    case VT_I4: return v.lVal;
    case VT_R4: return v.fltVal;
    case VT_R8: return v.dblVal;
    case VT_DATE: return v.date;
    // A double has 53 bits of precision, so a large currency amount can lose its last decimals
    // here. Sums and products with integers avoid this path in arith.
    case VT_CY: return static_cast<double>(v.cyVal.int64) / 10000.0;
    case VT_BSTR: {
        double d;
        // Throw does not return, so no case falls into the next, and d is read after Ok alone.
        switch (parseNumberText(BstrView(v.bstrVal), &d)) {
        case NumberParse::Ok: return d;
        case NumberParse::Overflow: Throw(kErrOverflow);
        default: Throw(kErrTypeMismatch);
        }
    }
    case VT_NULL: Throw(kErrInvalidNull);
    default: Throw(kErrTypeMismatch);
    }
}

// Currency is a 64-bit count of ten-thousandths: its whole range
// (+-922,337,203,685,477.5807) is kept exactly, so values are scaled with
// integers, never through a double multiplied by 10000.
constexpr int64_t kCyScale = 10000;
constexpr int64_t kCyMaxWhole = INT64_MAX / kCyScale;  // 922337203685477

// Takes 128 bits so that callers can add, multiply or negate first and have the range checked
// once, on the finished result.
Var currency(__int128 scaled) {
    if (scaled > INT64_MAX || scaled < INT64_MIN) Throw(kErrOverflow);
    Var r;
    r.vt = VT_CY;
    r.cyVal.int64 = static_cast<int64_t>(scaled);
    return r;
}

Var currencyOfDouble(double d) {
    // Whole part and fraction are scaled separately, so the large whole part is multiplied as an
    // integer.
    if (!std::isfinite(d)) Throw(kErrOverflow);
    double whole = std::trunc(d);
    // Keeps the cast to int64_t within range; the exact limit is tested by currency.
    // 922337203685478 passes here, scales to 9223372036854780000, which is above INT64_MAX, and is
    // refused there.
    if (std::fabs(whole) > double(kCyMaxWhole) + 1) Throw(kErrOverflow);
    // The fraction rounds half to even at the fourth decimal.
    double frac = std::nearbyint((d - whole) * double(kCyScale));
    // The fraction has the sign of d, so a plain addition also fits negatives: -1.5 gives -10000 +
    // -5000 = -15000.
    return currency(static_cast<__int128>(static_cast<int64_t>(whole)) * kCyScale +
                    static_cast<int64_t>(frac));
}

// Plain decimal text ("-123.4567", blanks and thousands separators aside)
// scales exactly; anything else (exponents, &H) goes through a double.
bool currencyOfText(std::u16string_view s, Var* out) {
    // Returns false for text it does not handle, which leaves *out untouched and lets the caller
    // try the double route. Text that is plain decimal but too large throws Overflow from
    // currency.
    size_t i = 0, n = s.size();
    while (i < n && (s[i] == ' ' || s[i] == '\t')) ++i;
    while (n > i && (s[n - 1] == ' ' || s[n - 1] == '\t')) --n;
    bool neg = false;
    if (i < n && (s[i] == '-' || s[i] == '+')) neg = s[i++] == '-';
    __int128 v = 0;
    int digits = 0, decimals = 0;
    bool point = false, roundUp = false, rest = false, half = false;
    for (; i < n; ++i) {
        char16_t c = s[i];
        if (c == ',' && !point && digits) continue;
        if (c == '.' && !point) {
            point = true;
            continue;
        }
        if (c < '0' || c > '9') return false;
        ++digits;
        // The first four decimals join the scaled integer, the fifth is kept as half or roundUp,
        // and a later non-zero digit sets rest.
        if (!point || decimals < 4) {
            v = v * 10 + (c - '0');
            // Stops v long before the 128-bit limit, leaving room for one more digit and for the
            // padding by up to 10000 below. An amount this large is far outside the currency
            // range, and the double route reports that.
            if (v > (__int128(1) << 100)) return false;
            if (point) ++decimals;
        } else if (decimals == 4) {
            half = c == '5';
            roundUp = c > '5';
            ++decimals;
        } else if (c != '0') {
            rest = true;
        }
    }
    // Rejects texts such as "", "-" and ".", which pass the loop without a digit.
    if (!digits) return false;
    // Pads to four decimals: "1.5" arrives as 15 with one decimal and becomes 15000.
    for (; decimals < 4; ++decimals) v *= 10;
    // Rounds the magnitude half to even before the sign is applied. "1.00005" stays 10000 because
    // 10000 is even, "1.00015" goes from 10001 to 10002, and "1.000051" goes up to 10001 because
    // rest shows it is above the half.
    if (roundUp || (half && (rest || (v & 1)))) ++v;
    *out = currency(neg ? -v : v);
    return true;
}

Var realResult(double d, VARTYPE t) {
    // An infinite or NaN result becomes an Overflow error, so no operator stores one in a value.
    if (!std::isfinite(d)) Throw(kErrOverflow);
    if (t == VT_DATE) return Var::Date(d);
    // A result too large for a Single falls through to Double and raises no error: 1E+38 times 10
    // as Singles gives a Double.
    if (t == VT_R4 && std::fabs(d) <= 3.402823466e38) {
        Var r;
        r.vt = VT_R4;
        r.fltVal = static_cast<float>(d);
        return r;
    }
    if (t == VT_CY) return currencyOfDouble(d);
    return Var::R8(d);
}

// Result type of + - * on non-integral operands.
VARTYPE realType(VARTYPE a, VARTYPE b, BinOp op) {
    // The distance between two dates is a number of days, not a date.
    if (op == BinOp::Sub && a == VT_DATE && b == VT_DATE) return VT_R8;
    // Dates keep their type in sums and differences alone, so a date times 2 is a Double. This
    // test must precede the one for realish types, which also include dates.
    if ((op == BinOp::Add || op == BinOp::Sub) && (a == VT_DATE || b == VT_DATE)) return VT_DATE;
    auto longish = [](VARTYPE t) { return t == VT_I4; };
    // A Single has 24 bits of precision and cannot hold each Long exactly, 16777217 for example,
    // so the pair is widened to Double. A Single with an Integer stays Single.
    if ((a == VT_R4 && longish(b)) || (b == VT_R4 && longish(a))) return VT_R8;
    auto realish = [](VARTYPE t) { return t == VT_R8 || t == VT_BSTR || t == VT_DATE; };
    // Tested before currency, so Currency with a Double or a text gives a Double.
    if (realish(a) || realish(b)) return VT_R8;
    if (a == VT_CY || b == VT_CY) return (a == VT_R4 || b == VT_R4) ? VT_R8 : VT_CY;
    if (a == VT_R4 || b == VT_R4) return VT_R4;
    return VT_R8;
}

// Tries the exact ways first: text joining, then integers, then scaled currency, and doubles for
// what is left. Operands must already be plain.
Var arith(BinOp op, const VARIANT& a, const VARIANT& b) {
    if (a.vt == VT_NULL || b.vt == VT_NULL) return Var::Null();
    if (op == BinOp::Add) {
        bool as = a.vt == VT_BSTR, bs = b.vt == VT_BSTR;
        // Plus joins when both sides are texts, or one is a text and the other Empty: "1" + "2" is
        // "12". A text beside a number is added as a number, so "1" + 2 is 3.
        if ((as && (bs || b.vt == VT_EMPTY)) || (bs && a.vt == VT_EMPTY)) {
            return Binary(BinOp::Concat, a, b);
        }
    }
    if (isIntegral(a.vt) && isIntegral(b.vt)) {
        int rank = std::max(intRank(a.vt == VT_EMPTY || a.vt == VT_BOOL ? VARTYPE(VT_I2) : a.vt),
                            intRank(b.vt == VT_EMPTY || b.vt == VT_BOOL ? VARTYPE(VT_I2) : b.vt));
        // Empty was ranked as Integer above, which would turn Byte + Empty into an Integer; this
        // keeps it a Byte.
        if ((a.vt == VT_UI1 && (b.vt == VT_UI1 || b.vt == VT_EMPTY)) ||
            (b.vt == VT_UI1 && a.vt == VT_EMPTY))
            rank = 0;
        // 64 bits hold even the largest product of two Longs, 2^62, so the operation cannot
        // overflow before narrow picks the type.
        int64_t x = intOf(a), y = intOf(b);
        int64_t r = op == BinOp::Add ? x + y : op == BinOp::Sub ? x - y : x * y;
        return narrow(r, rank);
    }
    auto exact = [](VARTYPE t) { return t == VT_CY || isIntegral(t); };
    // Exact arithmetic needs both operands exact. A Single, Double or text beside a Currency goes
    // on to the double path.
    if ((a.vt == VT_CY || b.vt == VT_CY) && exact(a.vt) && exact(b.vt)) {
        auto scaled = [](const VARIANT& v) -> __int128 {
            return v.vt == VT_CY ? v.cyVal.int64 : __int128(intOf(v)) * kCyScale;
        };
        __int128 x = scaled(a), y = scaled(b);
        if (op == BinOp::Add) return currency(x + y);
        if (op == BinOp::Sub) return currency(x - y);
        // Both factors carry the scale 10000, so their product carries it twice and is divided
        // once: 1.5 * 2.5 is 15000 * 25000 = 375000000, and dividing gives 37500, or 3.75. Two
        // 64-bit factors cannot overflow 128 bits.
        __int128 p = x * y, q = p / kCyScale, r = p % kCyScale;
        // Half to even at the fourth decimal.
        __int128 twice = (r < 0 ? -r : r) * 2;
        // Division truncates toward zero, so a round-up moves one step away from zero in the sign
        // of p. 0.0001 * 0.5 leaves q = 0 with an exact half and stays 0; 0.0003 * 0.5 leaves q =
        // 1, which is odd, and becomes 0.0002.
        if (twice > kCyScale || (twice == kCyScale && (q & 1))) q += p < 0 ? -1 : 1;
        return currency(q);
    }
    double x = numberOf(a), y = numberOf(b);
    double r = op == BinOp::Add ? x + y : op == BinOp::Sub ? x - y : x * y;
    return realResult(r, realType(a.vt, b.vt, op));
}

// Raises *rank and clears *isBool but never does the reverse, so the caller sets the starting
// values and can pass the same rank for both operands. Types other than the listed ones are
// rounded to a Long by ToLong, which throws if they do not fit.
int64_t logicalInt(const VARIANT& v, int* rank, bool* isBool) {
    switch (v.vt) {
    case VT_BOOL: *rank = std::max(*rank, 1); return v.boolVal ? -1 : 0;
    case VT_EMPTY:
        *rank = std::max(*rank, 1);
        *isBool = false;
        return 0;
    case VT_UI1: *isBool = false; return v.bVal;
    case VT_I2:
        *rank = std::max(*rank, 1);
        *isBool = false;
        return v.iVal;
    case VT_I4:
        *rank = 2;
        *isBool = false;
        return v.lVal;
    default:
        *rank = 2;
        *isBool = false;
        return ToLong(v);
    }
}

Var logical(BinOp op, const VARIANT& a, const VARIANT& b) {
    bool an = a.vt == VT_NULL, bn = b.vt == VT_NULL;
    // Null means an unknown value, so the result is known just when the other operand decides it
    // alone: 0 for And, all bits set for Or. A Byte of 255 is not -1 here, so with Or it still
    // gives Null.
    if (an || bn) {
        if (an && bn) return Var::Null();
        const VARIANT& o = an ? b : a;
        int rank = 0;
        bool isBool = o.vt == VT_BOOL;
        int64_t x = logicalInt(o, &rank, &isBool);
        // Gives the result the type of the known operand: True Or Null is the Boolean True, while
        // Integer 0 And Null is an Integer 0.
        auto same = [&](int64_t v) { return isBool ? Var::Bool(v != 0) : narrow(v, rank); };
        switch (op) {
        case BinOp::And: return x == 0 ? same(0) : Var::Null();
        case BinOp::Or: return x == -1 ? same(-1) : Var::Null();
        case BinOp::Imp:
            // a Imp b is (not a) or b, so an unknown a needs b = -1 to settle the result, and an
            // unknown b needs a = 0.
            if (an) return x == -1 ? same(-1) : Var::Null();
            return x == 0 ? same(-1) : Var::Null();
        default: return Var::Null();
        }
    }
    int rank = 0;
    bool isBool = a.vt == VT_BOOL && b.vt == VT_BOOL;
    // isBool is already settled from both types, so the flag that logicalInt clears goes to a
    // throwaway variable.
    bool dummy = true;
    int64_t x = logicalInt(a, &rank, &dummy), y = logicalInt(b, &rank, &dummy);
    int64_t r = 0;
    switch (op) {
    case BinOp::And: r = x & y; break;
    case BinOp::Or: r = x | y; break;
    case BinOp::Xor: r = x ^ y; break;
    case BinOp::Eqv: r = ~(x ^ y); break;
    // Imp is computed here as (not a) or b.
    default: r = (~x) | y; break;
    }
    if (isBool) return Var::Bool(r != 0);
    // The complement in Eqv and Imp sets the bits above the byte as well: 5 Eqv 5 is -1 in 64
    // bits, and the mask turns it into the Byte 255.
    if (rank == 0) return narrow(r & 0xFF, 0);
    // Both operands fit in 16 bits with their sign extended, and a bitwise operation keeps that
    // property, so the cast loses nothing. The same holds for the Long below.
    if (rank == 1) return Var::I2(static_cast<int16_t>(r));
    return Var::I4(static_cast<int32_t>(r));
}

int cmpNum(double x, double y) { return x < y ? -1 : x > y ? 1 : 0; }

// Compares UTF-16 units by their code, not by the language's sort order, and folds case one unit
// at a time when text is set. When one string begins the other, the shorter is less.
int cmpText(std::u16string_view x, std::u16string_view y, bool text) {
    size_t n = std::min(x.size(), y.size());
    for (size_t i = 0; i < n; ++i) {
        char16_t c = x[i], d = y[i];
        if (text) {
            c = LowerChar(c);
            d = LowerChar(d);
        }
        if (c != d) return c < d ? -1 : 1;
    }
    return x.size() < y.size() ? -1 : x.size() > y.size() ? 1 : 0;
}

// In lower case because ParseDate folds each word before the lookup, and in calendar order because
// the index plus one is the month number.
const char16_t* const kMonths[] = {u"january",   u"february", u"march",    u"april",
                                   u"may",       u"june",     u"july",     u"august",
                                   u"september", u"october",  u"november", u"december"};
const char16_t* const kWeekdays[] = {u"sunday",   u"monday", u"tuesday", u"wednesday",
                                     u"thursday", u"friday", u"saturday"};

// w names one of the words in full or by its first three letters or more.
bool namesOneOf(const std::u16string& w, const char16_t* const* words, int count, int* index) {
    for (int k = 0; k < count; ++k) {
        std::u16string_view full(words[k]);
        // Three letters are enough to tell the words of each list apart, while "ma" could be March
        // or May. A word longer than the full name does not match, and *index is then left unset.
        if (w.size() >= 3 && full.substr(0, w.size()) == w) {
            *index = k;
            return true;
        }
    }
    return false;
}

// Uses the local clock, so a date text without a year is read differently from one year to the
// next.
int currentYear() noexcept {
    SYSTEMTIME now{};
    ::GetLocalTime(&now);
    return now.wYear;
}

}  // namespace

// Treats a null BSTR as an empty text and takes the length from the string's prefix, so embedded
// zero characters are kept. An odd last byte is not part of the view, which lasts only as long as
// the string.
std::u16string_view BstrView(BSTR b) noexcept {
    return b ? std::u16string_view(b, SysStringLen(b)) : std::u16string_view();
}

void Var::Release(VARIANT& old) noexcept {
    if (old.vt == VT_BSTR)
        SysFreeString(old.bstrVal);  // runs no code: nothing can reach back
    else
        VariantClear(&old);
}

void Var::releaseHeld() noexcept {
    // The variable is made Empty before the old value is released. Releasing an object can run
    // code that reaches this same variable, and it must find Empty there and not a reference that
    // is being dropped.
    VARIANT old = *this;
    vt = VT_EMPTY;
    Release(old);
}

void Var::assign(const VARIANT& o) {
    const VARIANT& s = Deref(o);
    // These types hold their whole value inside the VARIANT, so a plain copy is enough and cannot
    // fail.
    if (s.vt < VT_BSTR || s.vt == VT_BOOL || s.vt == VT_ERROR || s.vt == VT_UI1 ||
        s.vt == VT_DECIMAL) {
        put(s);
        return;
    }
    // The size is reported before the copy is made, so a refusal by the memory limit throws while
    // nothing has been allocated and the old value is still in place.
    if (s.vt == VT_BSTR)
        NoteHeld(SysStringByteLen(s.bstrVal));
    else if ((s.vt & VT_ARRAY) && !(s.vt & VT_BYREF) && s.parray)
        NoteHeld(size_t(s.parray->cbElements) * ArrayElementCount(s.parray));
    VARIANT tmp;
    VariantInit(&tmp);
    // Copies the text or array, or adds a reference to the object, into a temporary. put takes it
    // over after success, so a failed copy leaves this value unchanged.
    HRESULT hr = VariantCopyInd(&tmp, &s);
    if (FAILED(hr)) Throw(hr == E_OUTOFMEMORY ? kErrOutOfMemory : kErrTypeMismatch);
    put(tmp);
}

// Counts UTF-16 units, not bytes, so a caller holding a byte count halves it first.
void CheckTextLength(size_t n) {
    if (n > kMaxTextLength) Throw(kErrOutOfMemory);
}

// Returns the previous object so that the caller can put it back afterwards when uses nest.
HeldMemory* HeldMemory::MakeCurrent(HeldMemory* held) noexcept {
    HeldMemory* previous = m_current;
    m_current = held;
    return previous;
}

void HeldMemory::SetLimit(uint64_t limit) noexcept {
    m_limit = limit;
    m_recountAt = 0;  // counted afresh at the next text or array
}

// Counts what is really held and refuses the request if it does not fit in the room left. The
// request alone is tested against the limit first, which spares the count when it could never fit.
void HeldMemory::Recount(size_t bytes) {
    if (bytes > m_limit) Throw(kErrOutOfMemory);
    uint64_t held = CountHeld() + m_building;
    m_made = 0;
    uint64_t left = held < m_limit ? m_limit - held : 0;
    // Sets the next recount at a quarter of the room left, but not under 1 MiB, so counts grow
    // more frequent as memory fills. With a limit of 64 MiB and 24 MiB held, the value is 10 MiB.
    m_recountAt = std::max<uint64_t>(left / 4, 1u << 20);
    if (bytes > left) {
        // Zero forces a fresh count at the next request, because the script may have released
        // memory after handling this error.
        m_recountAt = 0;
        Throw(kErrOutOfMemory);
    }
}

// Differs from ToString for a Boolean, which becomes "-1" or "0" here and "True" or "False" there.
std::u16string AutomationText(const VARIANT& v) {
    const VARIANT& d = Deref(v);
    if (d.vt == VT_BOOL) return d.boolVal ? u"-1" : u"0";
    return ToString(v);
}

// vt is set last. If the allocation fails, r is still Empty when the exception destroys it, so
// nothing invalid is freed.
Var Var::Str(std::u16string_view s) {
    CheckTextLength(s.size());
    NoteHeld(s.size() * 2);
    Var r;
    r.bstrVal = SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
    if (!r.bstrVal && !s.empty()) Throw(kErrOutOfMemory);
    r.vt = VT_BSTR;
    return r;
}

// Adds a reference of its own, so the caller keeps the one it has. A null pointer is allowed and
// gives the value Nothing.
Var Var::Disp(IDispatch* d) {
    Var r;
    r.vt = VT_DISPATCH;
    r.pdispVal = d;
    if (d) d->AddRef();
    return r;
}

// Starts at Integer rank, so the result is an Integer, Long or Double and never a Byte.
Var Var::Integral(int64_t v) { return narrow(v, 1); }

// Multiplies the sizes of the dimensions: 3 by 4 gives 12, and one dimension without elements
// makes the count 0. psa must not be null.
uint64_t ArrayElementCount(const SAFEARRAY* psa) noexcept {
    uint64_t n = 1;
    for (UINT i = 0; i < psa->cDims; ++i) n *= psa->rgsabound[i].cElements;
    return n;
}

// Returns a value of its own: the default value for an object, a copy for anything else. A null
// object pointer raises "Object variable not set", and an object without IDispatch raises error
// 438.
Var ValueOf(const VARIANT& v) {
    const VARIANT& d = Deref(v);
    if (d.vt == VT_DISPATCH || d.vt == VT_UNKNOWN) {
        IDispatch* disp = nullptr;
        if (d.vt == VT_DISPATCH) {
            disp = d.pdispVal;
            if (!disp) Throw(kErrObjectNotSet);
            // The call below can run code that drops the last other reference to this object, so
            // one is held during it. QueryInterface in the other branch returns a counted pointer,
            // so both ways owe one Release.
            disp->AddRef();
        } else if (!d.punkVal || FAILED(d.punkVal->QueryInterface(
                                     IID_IDispatch, reinterpret_cast<void**>(&disp)))) {
            Throw(kErrNoMember);
        }
        // Releases the reference on each way out, including when InvokeDispatch throws.
        struct Rel {
            IDispatch* p;
            ~Rel() { p->Release(); }
        } rel{disp};
        Var r =
            InvokeDispatch(disp, DISPID_VALUE, DISPATCH_PROPERTYGET | DISPATCH_METHOD, nullptr, 0);
        // A default value that is again an object is an error and is not followed further, so
        // objects that name each other as default cannot cause an endless loop.
        if (IsObject(r)) Throw(kErrNoMember);
        return r;
    }
    Var r;
    r.assign(d);
    return r;
}

// Under the default rounding mode a half goes to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
double RoundBankers(double d) noexcept { return std::nearbyint(d); }

double ToDouble(const VARIANT& v) {
    Var h;
    return numberOf(plain(v, h));
}

int32_t ToLong(const VARIANT& v) {
    Var h;
    const VARIANT& p = plain(v, h);
    if (p.vt == VT_I4) return p.lVal;
    if (isIntegral(p.vt)) return static_cast<int32_t>(intOf(p));
    double d = RoundBankers(numberOf(p));
    // The range is tested after rounding, so 2147483647.4 fits and 2147483647.5 overflows. Written
    // as a negated condition, the test also refuses NaN, which would make the cast undefined.
    if (!(d >= -2147483648.0 && d <= 2147483647.0)) Throw(kErrOverflow);
    return static_cast<int32_t>(d);
}

int16_t ToInteger(const VARIANT& v) {
    int32_t l;
    Var h;
    const VARIANT& p = plain(v, h);
    if (p.vt == VT_BSTR) {
        // Hexadecimal and octal text of 16 bits is an Integer's bit pattern ("&HFFFF" is -1).
        std::u16string_view t = BstrView(p.bstrVal);
        size_t k = t.find_first_not_of(u" \t");
        double d;
        // Applies from 32768 to 65535 and to text starting with an ampersand: "&H8000" gives
        // -32768, while the decimal text "40000" goes on below and overflows.
        if (k != t.npos && t[k] == u'&' && ParseNumber(t, &d) && d >= 32768 && d <= 65535)
            return static_cast<int16_t>(static_cast<uint16_t>(d));
    }
    if (isIntegral(p.vt) || p.vt == VT_I4) {
        l = static_cast<int32_t>(intOf(p));
    } else {
        double d = RoundBankers(numberOf(p));
        if (!(d >= -32768.0 && d <= 32767.0)) Throw(kErrOverflow);
        l = static_cast<int32_t>(d);
    }
    // Catches Longs such as 40000, which come through the integer branch without a range test.
    if (l < -32768 || l > 32767) Throw(kErrOverflow);
    return static_cast<int16_t>(l);
}

// Rounds before testing: 255.4 gives 255, 255.5 rounds to 256 and overflows. True counts as -1 and
// overflows too, which is why ConvertTo treats a Boolean itself.
uint8_t ToByte(const VARIANT& v) {
    double d = RoundBankers(ToDouble(v));
    if (!(d >= 0 && d <= 255)) Throw(kErrOverflow);
    return static_cast<uint8_t>(d);
}

bool ToBool(const VARIANT& v) {
    Var h;
    const VARIANT& p = plain(v, h);
    switch (p.vt) {
    case VT_BOOL: return p.boolVal != 0;
    case VT_EMPTY: return false;
    case VT_BSTR: {
        std::u16string s = LowerName(BstrView(p.bstrVal));
        size_t a = s.find_first_not_of(u" \t"), b = s.find_last_not_of(u" \t");
        // Text of blanks alone has no first non-blank character; it becomes empty and ends in a
        // type mismatch below.
        s = a == std::u16string::npos ? u"" : s.substr(a, b - a + 1);
        if (s == u"true" || s == u"#true#") return true;
        if (s == u"false" || s == u"#false#") return false;
        double d;
        // ParseNumber does not tell overflow from bad text, so "1e400" raises a type mismatch
        // here, whereas numberOf raises Overflow.
        if (!ParseNumber(s, &d)) Throw(kErrTypeMismatch);
        return d != 0;
    }
    default: return numberOf(p) != 0;
    }
}

double ToDate(const VARIANT& v) {
    Var h;
    const VARIANT& p = plain(v, h);
    if (p.vt == VT_DATE) return p.date;
    if (p.vt == VT_BSTR) {
        double d;
        // The date reading is tried before the number: "1/2" is a day of the current year, while
        // "1.5" is refused as a date and becomes day 1 at noon.
        if (ParseDate(BstrView(p.bstrVal), &d)) return d;
        if (ParseNumber(BstrView(p.bstrVal), &d)) return d;
        Throw(kErrTypeMismatch);
    }
    double d = numberOf(p);
    // The limits are those of the automation date, from the start of year 100 to the end of 9999.
    // The upper one is exclusive, so times during the last day still pass.
    if (!(d >= -657434.0 && d < 2958466.0)) Throw(kErrOverflow);
    return d;
}

std::u16string NumberText(double d, int significant) {
    // Catches negative zero as well, which would otherwise print as "-0".
    if (d == 0) return u"0";
    char buf[64];
    // Whole numbers up to the type's precision are written out; past it they
    // take the exponent form ("1.234568E+07" for a Single, "1E+15" for a Double).
    if (d == std::floor(d) && std::fabs(d) < std::pow(10.0, significant)) {
        std::snprintf(buf, sizeof buf, "%.0f", d);
    } else {
        // Limiting the digits hides binary rounding noise: 0.1 + 0.2 as a Double prints as 0.3
        // with 15 digits. %G also drops trailing zeros.
        std::snprintf(buf, sizeof buf, "%.*G", significant, d);
    }
    std::u16string r;
    for (char* p = buf; *p; ++p) r.push_back(static_cast<char16_t>(*p));
    return r;
}

// A number's text with the user's decimal separator in place of '.'.
static std::u16string LocalDecimal(std::u16string text) {
    // NumberText and the currency branch of ToString write a point, and this swaps it when the
    // locale's separator is a single other character.
    const QString& decimal = UserLocale().decimal;
    if (decimal.size() == 1 && decimal[0] != u'.')
        for (auto& c : text)
            if (c == u'.') c = decimal[0].unicode();
    return text;
}

// In the user's locale: its short date picture, its time picture, or both.
std::u16string DateText(double date) {
    SYSTEMTIME st{};
    if (!VariantTimeToSystemTime(date, &st)) Throw(kErrOverflow);
    const CLocaleInfo& locale = UserLocale();
    double whole = std::trunc(date);
    // Day 0 means that no date was given, so 0.5 prints as a time alone and a whole day prints
    // without a time.
    bool hasDate = whole != 0;
    bool hasTime = date != whole;
    QString out;
    if (hasDate) out = FormatDatePicture(st, locale.shortDate, locale);
    // The value 0 has neither part and would give an empty text; it prints as the time of
    // midnight.
    if (hasTime || !hasDate) {
        if (!out.isEmpty()) out += u' ';
        out += FormatTimePicture(st, locale.timeFormat, locale);
    }
    return std::u16string(reinterpret_cast<const char16_t*>(out.utf16()), size_t(out.size()));
}

namespace {

// Reads numeric text as the automation conversion does: blanks (the
// non-breaking space among them) around it, the sign before or after it,
// thousands separators anywhere after its first digit, &H / &O in 32 bits.
NumberParse parseNumberText(std::u16string_view s, double* out) noexcept {
    size_t i = 0, n = s.size();
    auto blank = [](char16_t c) {
        return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == 0xA0;
    };
    while (i < n && blank(s[i])) ++i;
    while (n > i && blank(s[n - 1])) --n;
    if (i >= n) return NumberParse::NotANumber;
    if (s[i] == '&' && i + 1 < n) {
        // An ampersand without a letter means octal, so "&17" is 15. A lone "&" does not reach
        // this point and fails later for want of digits.
        int base = 8;
        size_t p = i + 1;
        if (s[p] == 'h' || s[p] == 'H') {
            base = 16;
            ++p;
        } else if (s[p] == 'o' || s[p] == 'O')
            ++p;
        if (p >= n) return NumberParse::NotANumber;
        // The digits form a 32-bit pattern that is then read as signed, so "&HFFFFFFFF" is -1. The
        // limit is tested after each digit, which keeps the 64-bit accumulator from overflowing on
        // long texts.
        uint64_t v = 0;
        for (; p < n; ++p) {
            int d = -1;
            char16_t c = s[p];
            if (c >= '0' && c <= '9')
                d = c - '0';
            else if (c >= 'a' && c <= 'f')
                d = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                d = c - 'A' + 10;
            if (d < 0 || d >= base) return NumberParse::NotANumber;
            v = v * base + d;
            if (v > 0xFFFFFFFFull) return NumberParse::Overflow;
        }
        *out = static_cast<int32_t>(static_cast<uint32_t>(v));
        return NumberParse::Ok;
    }
    // The user's locale gives the separators and the currency sign; the
    // number may stand in parentheses (negative) and carry the sign before
    // or after it: "$12", "-$1,000.5", "($12)", "12 $".
    const CLocaleInfo& locale = UserLocale();
    const char16_t decimal = locale.decimal.isEmpty() ? u'.' : locale.decimal[0].unicode();
    const char16_t thousand = locale.thousand.isEmpty() ? u',' : locale.thousand[0].unicode();
    const std::u16string_view currency(reinterpret_cast<const char16_t*>(locale.currency.utf16()),
                                       size_t(locale.currency.size()));
    auto skipBlanks = [&](size_t k) {
        while (k < n && blank(s[k])) ++k;
        return k;
    };
    // Skips the currency sign at most once. The flag is shared with the check at the end of the
    // text, so "$12$" is refused.
    auto skipCurrency = [&](size_t k, bool* seen) {
        if (!*seen && !currency.empty() && s.substr(k, currency.size()) == currency) {
            *seen = true;
            return skipBlanks(k + currency.size());
        }
        return k;
    };
    bool parens = false, hasCurrency = false;
    // The parentheses are removed and remembered as a minus sign: "(5)" is -5. Empty parentheses
    // are not a number.
    if (s[i] == '(' && s[n - 1] == ')') {
        parens = true;
        i = skipBlanks(i + 1);
        --n;
        while (n > i && blank(s[n - 1])) --n;
        if (i >= n) return NumberParse::NotANumber;
    }
    if (!currency.empty() && n - i >= currency.size() &&
        s.substr(n - currency.size(), currency.size()) == currency) {
        hasCurrency = true;
        n -= currency.size();
        while (n > i && blank(s[n - 1])) --n;
    }
    // A sign after the number ("1.5-").
    char trailingSign = 0;
    // Not tried inside parentheses, which already give the sign. A sign left there makes the final
    // end-of-text test fail.
    if (!parens && n - i > 1 && (s[n - 1] == '+' || s[n - 1] == '-')) {
        trailingSign = static_cast<char>(s[n - 1]);
        --n;
        while (n > i && blank(s[n - 1])) --n;
        // The currency sign may also stand between the number and its trailing sign, as in "12
        // $-".
        if (!currency.empty() && !hasCurrency && n - i >= currency.size() &&
            s.substr(n - currency.size(), currency.size()) == currency) {
            hasCurrency = true;
            n -= currency.size();
            while (n > i && blank(s[n - 1])) --n;
        }
    }
    // Collects a plain form for strtod: sign first, then digits, a point and an exponent, without
    // separators or currency sign. "1,000.5-" becomes "-1000.5".
    std::string t;
    if (trailingSign) t.push_back(trailingSign);
    size_t p = skipCurrency(i, &hasCurrency);
    if (p < n && (s[p] == '+' || s[p] == '-')) {
        // A number may carry one sign only, whether in front, behind or as parentheses.
        if (parens || trailingSign) return NumberParse::NotANumber;
        t.push_back(static_cast<char>(s[p++]));
        p = skipCurrency(skipBlanks(p), &hasCurrency);
    }
    if (parens) t.push_back('-');
    size_t digits = 0;
    auto digit = [&](size_t k) { return k < n && s[k] >= '0' && s[k] <= '9'; };
    // Thousands separators anywhere in the whole part after its first digit
    // ("1,000", "1,,5"), as the locale's number parsing accepts them.
    while (digit(p) || (p < n && s[p] == thousand && digits > 0)) {
        if (s[p] == thousand) {
            ++p;
            continue;
        }
        t.push_back(static_cast<char>(s[p++]));
        ++digits;
    }
    if (p < n && s[p] == decimal) {
        t.push_back('.');
        ++p;
        while (p < n && s[p] >= '0' && s[p] <= '9') {
            t.push_back(static_cast<char>(s[p++]));
            ++digits;
        }
    }
    // Digits on both sides of the separator are counted together, so ".5" and "5." are numbers and
    // "." is not.
    if (digits == 0) return NumberParse::NotANumber;
    if (p < n && (s[p] == 'e' || s[p] == 'E' || s[p] == 'd' || s[p] == 'D')) {
        // The letter d also introduces an exponent and is rewritten as e for strtod: "1D3" is
        // 1000.
        t.push_back('e');
        ++p;
        if (p < n && (s[p] == '+' || s[p] == '-')) t.push_back(static_cast<char>(s[p++]));
        size_t e = 0;
        while (p < n && s[p] >= '0' && s[p] <= '9') {
            t.push_back(static_cast<char>(s[p++]));
            ++e;
        }
        if (e == 0) return NumberParse::NotANumber;
    }
    // Anything left over makes the whole text invalid; "12abc" is not read as 12.
    if (p != n) return NumberParse::NotANumber;
    double d = std::strtod(t.c_str(), nullptr);
    // strtod returns infinity for "1e400", which is reported as Overflow. A value too small for a
    // double passes as a tiny number or zero.
    if (!std::isfinite(d)) return NumberParse::Overflow;
    *out = d;
    return NumberParse::Ok;
}

}  // namespace

// Folds overflow and bad text into false; a caller that needs to tell them apart uses numberOf.
bool ParseNumber(std::u16string_view s, double* out) noexcept {
    return parseNumberText(s, out) == NumberParse::Ok;
}


// Dates: "M/D/YYYY", "M-D-YYYY", "YYYY-MM-DD", "YYYY/MM/DD", "Month D, YYYY", "D Month
// YYYY", each optionally followed by a time; or a time alone "H:MM[:SS] [AM|PM]".
bool ParseDate(std::u16string_view s, double* out) noexcept {
    // Works in two passes. The scan collects the numbers, a month name and an AM or PM mark; the
    // second part decides from their count and size which number is the day, month, year or hour.
    std::vector<int> nums;
    int month = 0, ampm = 0;
    std::vector<char> seps;  // separator after each number: '/', '-', ':', ' '
    size_t i = 0, n = s.size();
    bool timeSeen = false;
    int firstTimeIndex = -1;
    while (i < n) {
        char16_t c = s[i];
        if (c >= '0' && c <= '9') {
            int v = 0;
            size_t len = 0;
            while (i < n && s[i] >= '0' && s[i] <= '9') {
                v = v * 10 + (s[i] - '0');
                // No part of a date has more than four digits, and stopping here also keeps v from
                // overflowing.
                if (++len > 4) return false;
                ++i;
            }
            nums.push_back(v);
            seps.push_back(i < n ? static_cast<char>(s[i]) : ' ');
            if (i < n && s[i] == ':') {
                // The first number followed by a colon starts the time, and all numbers from there
                // on belong to it. A date must therefore come first: "10:30 3/15/2024" yields five
                // time numbers and is refused.
                if (!timeSeen) firstTimeIndex = static_cast<int>(nums.size()) - 1;
                timeSeen = true;
            }
            continue;
        }
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
            size_t st = i;
            while (i < n && ((s[i] >= 'a' && s[i] <= 'z') || (s[i] >= 'A' && s[i] <= 'Z'))) ++i;
            std::u16string w = LowerName(s.substr(st, i - st));
            if (w == u"am" || w == u"a") {
                ampm = 1;
                continue;
            }
            if (w == u"pm" || w == u"p") {
                ampm = 2;
                continue;
            }
            // A weekday name (the long date's "Friday, March 15, 2024") says nothing more.
            int k;
            if (namesOneOf(w, kWeekdays, 7, &k)) continue;
            // Refuses an unknown word, and also a second month name.
            if (!namesOneOf(w, kMonths, 12, &k) || month) return false;
            month = k + 1;
            continue;
        }
        if (c == '/' || c == '-' || c == ':' || c == ' ' || c == ',' || c == '.' || c == '\t') {
            ++i;
            continue;
        }
        return false;
    }
    std::vector<int> date(nums.begin(),
                          firstTimeIndex < 0 ? nums.end() : nums.begin() + firstTimeIndex);
    std::vector<int> time;
    if (firstTimeIndex >= 0) time.assign(nums.begin() + firstTimeIndex, nums.end());
    // "3 PM" has no colon, so its single number is taken for a day at first and is moved to the
    // time here.
    if (!timeSeen && ampm && date.size() == 1 && !month) {
        time = date;
        date.clear();
    }
    // December 30, 1899 is day 0 of the automation date, so a time alone yields just its fraction.
    int y = 1899, m = 12, d = 30;
    bool haveDate = false;
    if (month) {
        if (date.size() == 2) {
            // A number above 31 cannot be a day, so it is the year: both "15 March 2024" and "2024
            // March 15" are read correctly.
            d = date[0] > 31 ? date[1] : date[0];
            y = date[0] > 31 ? date[0] : date[1];
        } else if (date.size() == 1) {
            // "March 2024": the first of the month; "March 15": the current year.
            if (date[0] > 31) {
                d = 1;
                y = date[0];
            } else {
                d = date[0];
                y = currentYear();
            }
        } else {
            return false;
        }
        m = month;
        haveDate = true;
    } else if (date.size() == 3) {
        if (date[0] > 31) {
            y = date[0];
            m = date[1];
            d = date[2];
        } else {
            m = date[0];
            d = date[1];
            y = date[2];
            // A first number that cannot be a month is the day ("31/12/2020").
            if (m > 12 && d <= 12) std::swap(m, d);
        }
        haveDate = true;
    } else if (date.size() == 2 && (seps[0] == '/' || seps[0] == '-')) {
        // "3/2024": month and year; "1/2": month and day of the current year.
        m = date[0];
        if (date[1] > 31) {
            d = 1;
            y = date[1];
        } else {
            d = date[1];
            y = currentYear();
            // "31/1" cannot have month 31 and is read as January 31. When both numbers exceed 12
            // nothing is swapped, and the month test below refuses the text.
            if (m > 12 && d <= 12) std::swap(m, d);
        }
        haveDate = true;
    } else if (!date.empty()) {
        // A single number, two numbers without a slash or dash between them, or more than three
        // are no date. ToDate can still read "15" as a number.
        return false;
    }
    // Two-digit years below 30 fall in the 2000s and the rest in the 1900s: 29 is 2029, 30 is
    // 1930.
    if (haveDate && y < 100) y += y < 30 ? 2000 : 1900;
    if (!haveDate && time.empty()) return false;
    int hh = 0, mm = 0, ss = 0;
    if (!time.empty()) {
        if (time.size() > 3) return false;
        hh = time[0];
        mm = time.size() > 1 ? time[1] : 0;
        ss = time.size() > 2 ? time[2] : 0;
        if (ampm) {
            // With AM or PM the hour must be 1 to 12. 12 AM becomes 0, 12 PM stays 12, and 3 PM
            // becomes 15.
            if (hh < 1 || hh > 12) return false;
            if (ampm == 1 && hh == 12) hh = 0;
            if (ampm == 2 && hh != 12) hh += 12;
        }
        if (hh > 23 || mm > 59 || ss > 59) return false;
    }
    if (m < 1 || m > 12 || d < 1 || d > 31) return false;
    SYSTEMTIME st{};
    st.wYear = static_cast<WORD>(y);
    st.wMonth = static_cast<WORD>(m);
    st.wDay = static_cast<WORD>(d);
    double v;
    if (!SystemTimeToVariantTime(&st, &v)) return false;
    SYSTEMTIME back{};
    // Converting back catches days that the month does not have: if February 30 were carried over
    // into March, the day would no longer match.
    if (!VariantTimeToSystemTime(v, &back) || back.wDay != d) return false;
    // The time is a fraction of a day, so 15:00 is 0.625. Before day 0 the fraction still counts
    // forward in time but is written with the sign of the day: day -1 at 06:00 is -1.25, hence the
    // subtraction below.
    double t = (hh * 3600.0 + mm * 60.0 + ss) / 86400.0;
    *out = v < 0 ? v - t : v + t;
    return true;
}

// Does not ask an object for its default value, so an object is never numeric here. A Date and
// Null are not numeric either, but Empty is.
bool IsNumericValue(const VARIANT& v) {
    const VARIANT& d = Deref(v);
    switch (d.vt) {
    case VT_EMPTY:
    case VT_BOOL:
    case VT_UI1:
    case VT_I2:
    case VT_I4:
    case VT_R4:
    case VT_R8:
    case VT_CY: return true;
    case VT_BSTR: {
        double x;
        return ParseNumber(BstrView(d.bstrVal), &x);
    }
    default: return false;
    }
}

// Null is an error here, while Empty gives an empty text; the joining operator tests for Null
// before it calls this.
std::u16string ToString(const VARIANT& v) {
    Var h;
    const VARIANT& p = plain(v, h);
    switch (p.vt) {
    case VT_EMPTY: return u"";
    case VT_NULL: Throw(kErrInvalidNull);
    case VT_BOOL: return p.boolVal ? u"True" : u"False";
    case VT_UI1:
    case VT_I2:
    case VT_I4: {
        std::string s = std::to_string(intOf(p));
        return std::u16string(s.begin(), s.end());
    }
    case VT_R4: return LocalDecimal(NumberText(p.fltVal, 7));
    case VT_R8: return LocalDecimal(NumberText(p.dblVal, 15));
    case VT_CY: {
        int64_t c = p.cyVal.int64;
        bool neg = c < 0;
        // Negated in unsigned arithmetic, because the most negative 64-bit value has no positive
        // counterpart.
        uint64_t u = neg ? 0 - static_cast<uint64_t>(c) : static_cast<uint64_t>(c);
        std::string s = std::to_string(u / 10000);
        uint64_t frac = u % 10000;
        if (frac) {
            char buf[8];
            // The fraction is padded to four digits before trailing zeros go: 50 ten-thousandths
            // print as ".0050" and then ".005". Without the padding they would read as ".5".
            std::snprintf(buf, sizeof buf, ".%04u", static_cast<unsigned>(frac));
            std::string f = buf;
            while (f.back() == '0') f.pop_back();
            s += f;
        }
        if (neg) s.insert(s.begin(), '-');
        return LocalDecimal(std::u16string(s.begin(), s.end()));
    }
    case VT_DATE: return DateText(p.date);
    case VT_BSTR: return std::u16string(BstrView(p.bstrVal));
    default: Throw(kErrTypeMismatch);
    }
}

// Accepts the target types listed below and raises a type mismatch for any other. Null and arrays
// are refused first, for each target alike.
Var ConvertTo(const VARIANT& v, VARTYPE vt) {
    Var h;
    const VARIANT& p = plain(v, h);
    if (p.vt == VT_NULL) Throw(kErrInvalidNull);
    if ((p.vt & VT_ARRAY) != 0) Throw(kErrTypeMismatch);
    Var r;
    switch (vt) {
    case VT_I2: return Var::I2(ToInteger(p));
    case VT_I4: return Var::I4(ToLong(p));
    case VT_UI1:
        r.vt = VT_UI1;
        // The automation conversion makes True all bits set (255).
        r.bVal = p.vt == VT_BOOL ? (p.boolVal ? 255 : 0) : ToByte(p);
        return r;
    case VT_R8: {
        double d = p.vt == VT_BSTR ? numberOf(p) : numberOf(p);
        return Var::R8(d);
    }
    case VT_R4: {
        double d = numberOf(p);
        if (std::fabs(d) > 3.402823466e38) Throw(kErrOverflow);
        r.vt = VT_R4;
        r.fltVal = static_cast<float>(d);
        return r;
    }
    case VT_CY: {
        if (p.vt == VT_CY) return Var(p);
        if (isIntegral(p.vt)) return currency(__int128(intOf(p)) * kCyScale);
        // Text is tried exactly first, so "922337203685477.5807" keeps its last digits. Forms such
        // as "1E3" come back false and go through a double.
        if (p.vt == VT_BSTR && currencyOfText(BstrView(p.bstrVal), &r)) return r;
        return currencyOfDouble(numberOf(p));
    }
    case VT_BOOL: return Var::Bool(ToBool(p));
    case VT_BSTR: return Var::Str(ToString(p));
    case VT_DATE: return Var::Date(ToDate(p));
    default: Throw(kErrTypeMismatch);
    }
}

// Returns -1, 0 or 1, or 2 when either side is Null. A caller has to test for 2 before looking at
// the sign, or Null would count as greater.
int Compare(const VARIANT& a0, const VARIANT& b0, bool textCompare) {
    Var ha, hb;
    const VARIANT& a = plain(a0, ha);
    const VARIANT& b = plain(b0, hb);
    if (a.vt == VT_NULL || b.vt == VT_NULL) return 2;
    bool as = a.vt == VT_BSTR, bs = b.vt == VT_BSTR;
    if (as || bs) {
        if (as && bs) return cmpText(BstrView(a.bstrVal), BstrView(b.bstrVal), textCompare);
        // Empty adapts to the other side: it equals "" beside a text and 0 beside a number.
        if (as && b.vt == VT_EMPTY) return cmpText(BstrView(a.bstrVal), u"", textCompare);
        if (bs && a.vt == VT_EMPTY) return cmpText(u"", BstrView(b.bstrVal), textCompare);
        // Without this test an array beside a text would be ordered by the rule for numbers below.
        if ((a.vt & VT_ARRAY) || (b.vt & VT_ARRAY)) Throw(kErrTypeMismatch);
        return as ? 1 : -1;  // a number is less than a string
    }
    if (isIntegral(a.vt) && isIntegral(b.vt)) {
        int64_t x = intOf(a), y = intOf(b);
        return x < y ? -1 : x > y ? 1 : 0;
    }
    // A Single beside a Double compares at Single precision (CSng(0.1) = 0.1).
    if ((a.vt == VT_R4 && b.vt == VT_R8) || (a.vt == VT_R8 && b.vt == VT_R4)) {
        double x = numberOf(a), y = numberOf(b);
        const VARIANT& dbl = a.vt == VT_R8 ? a : b;
        // A Double outside the Single range cannot be narrowed, so such a pair is compared as
        // doubles below.
        if (std::fabs(dbl.dblVal) <= 3.402823466e38) {
            (a.vt == VT_R8 ? x : y) = static_cast<float>(dbl.dblVal);
            return cmpNum(x, y);
        }
    }
    return cmpNum(numberOf(a), numberOf(b));
}

Var Binary(BinOp op, const VARIANT& a0, const VARIANT& b0) {
    // Handled before the operands are made plain, since that would replace the objects by their
    // default values.
    if (op == BinOp::Is) {
        const VARIANT& a = Deref(a0);
        const VARIANT& b = Deref(b0);
        if (!IsObject(a) || !IsObject(b)) Throw(kErrObjectRequired);
        // Two interface pointers to one object can differ, but COM guarantees that asking for
        // IUnknown gives the same pointer each time. A null object leaves its pointer null, so
        // Nothing Is Nothing is True.
        IUnknown* x = nullptr;
        IUnknown* y = nullptr;
        if (a.punkVal) a.punkVal->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&x));
        if (b.punkVal) b.punkVal->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&y));
        bool same = x == y;
        SafeRelease(x);
        SafeRelease(y);
        return Var::Bool(same);
    }
    Var ha, hb;
    const VARIANT& a = plain(a0, ha);
    const VARIANT& b = plain(b0, hb);
    if ((a.vt & VT_ARRAY) || (b.vt & VT_ARRAY)) Throw(kErrTypeMismatch);
    switch (op) {
    case BinOp::Add:
    case BinOp::Sub:
    case BinOp::Mul: return arith(op, a, b);
    case BinOp::Div: {
        if (a.vt == VT_NULL || b.vt == VT_NULL) return Var::Null();
        double x = numberOf(a), y = numberOf(b);
        // 0 / 0 raises Overflow, and any other number divided by 0 raises "Division by zero".
        if (y == 0) Throw(x == 0 ? kErrOverflow : kErrDivByZero);
        double r = x / y;
        if (!std::isfinite(r)) Throw(kErrOverflow);
        return Var::R8(r);
    }
    case BinOp::IntDiv:
    case BinOp::Mod: {
        if (a.vt == VT_NULL || b.vt == VT_NULL) return Var::Null();
        int rank = 0;
        // Unlike intRank, this ranks Double, Currency, Date and text as Long, because ToLong
        // rounds them to one below.
        auto rk = [](VARTYPE t) {
            return t == VT_UI1 ? 0 : (t == VT_I2 || t == VT_BOOL || t == VT_EMPTY) ? 1 : 2;
        };
        rank = std::max(rk(a.vt), rk(b.vt));
        if (a.vt == VT_UI1 && b.vt == VT_EMPTY) rank = 0;
        int64_t x = ToLong(a), y = ToLong(b);
        if (y == 0) Throw(kErrDivByZero);
        return narrow(op == BinOp::IntDiv ? x / y : x % y, rank);
    }
    case BinOp::Pow: {
        if (a.vt == VT_NULL || b.vt == VT_NULL) return Var::Null();
        double x = numberOf(a), y = numberOf(b);
        if (x == 0 && y < 0) Throw(kErrDivByZero);
        // A negative base with a fractional exponent has no real result, and pow would return NaN.
        if (x < 0 && y != std::floor(y)) Throw(kErrInvalidCall);
        double r = std::pow(x, y);
        if (!std::isfinite(r)) Throw(kErrOverflow);
        return Var::R8(r);
    }
    case BinOp::Concat: {
        // One Null counts as an empty text; just two of them give Null.
        if (a.vt == VT_NULL && b.vt == VT_NULL) return Var::Null();
        // A text of an odd number of bytes (from the byte functions)
        // joins byte by byte.
        auto oddBytes = [](const VARIANT& v) {
            return v.vt == VT_BSTR && v.bstrVal && (SysStringByteLen(v.bstrVal) & 1);
        };
        if (oddBytes(a) || oddBytes(b)) {
            std::u16string ta, tb;
            // Returns a view of the operand's bytes. A converted value is stored in t, which
            // belongs to the caller, so that the view stays valid after the lambda returns.
            auto bytes = [](const VARIANT& v, std::u16string& t) -> std::string_view {
                if (v.vt == VT_NULL) return {};
                if (v.vt == VT_BSTR)
                    return {reinterpret_cast<const char*>(v.bstrVal), SysStringByteLen(v.bstrVal)};
                t = ToString(v);
                return {reinterpret_cast<const char*>(t.data()), t.size() * 2};
            };
            std::string_view ba = bytes(a, ta), bb = bytes(b, tb);
            CheckTextLength((ba.size() + bb.size()) / 2);
            NoteHeld(ba.size() + bb.size());
            std::string joined(ba);
            joined += bb;
            Var r;
            r.bstrVal = SysAllocStringByteLen(joined.data(), static_cast<UINT>(joined.size()));
            if (!r.bstrVal) Throw(kErrOutOfMemory);
            r.vt = VT_BSTR;
            return r;
        }
        // One allocation of the final length: scripts build long texts piece by piece.
        std::u16string ta, tb;
        // Text operands are viewed in place; other values are converted into ta and tb, which must
        // live until the copies below are done.
        std::u16string_view va, vb;
        if (a.vt == VT_BSTR)
            va = BstrView(a.bstrVal);
        else if (a.vt != VT_NULL)
            va = ta = ToString(a);
        if (b.vt == VT_BSTR)
            vb = BstrView(b.bstrVal);
        else if (b.vt != VT_NULL)
            vb = tb = ToString(b);
        size_t total = va.size() + vb.size();
        CheckTextLength(total);
        NoteHeld(total * 2);
        Var r;
        // A null source reserves the length without copying, and the two copies below fill it
        // completely.
        r.bstrVal = SysAllocStringLen(nullptr, static_cast<UINT>(total));
        if (!r.bstrVal) Throw(kErrOutOfMemory);
        r.vt = VT_BSTR;
        std::copy(va.begin(), va.end(), r.bstrVal);
        std::copy(vb.begin(), vb.end(), r.bstrVal + va.size());
        return r;
    }
    case BinOp::Eq:
    case BinOp::Ne:
    case BinOp::Lt:
    case BinOp::Gt:
    case BinOp::Le:
    case BinOp::Ge: {
        // a and b are already plain, so Compare does not ask an object for its default value a
        // second time.
        int c = Compare(a, b);
        if (c == 2) return Var::Null();
        bool r = false;
        switch (op) {
        case BinOp::Eq: r = c == 0; break;
        case BinOp::Ne: r = c != 0; break;
        case BinOp::Lt: r = c < 0; break;
        case BinOp::Gt: r = c > 0; break;
        case BinOp::Le: r = c <= 0; break;
        default: r = c >= 0; break;
        }
        return Var::Bool(r);
    }
    // The logical operators, which handle Null themselves.
    default: return logical(op, a, b);
    }
}

Var Negate(const VARIANT& a0) {
    Var h;
    const VARIANT& a = plain(a0, h);
    switch (a.vt) {
    case VT_NULL: return Var::Null();
    case VT_EMPTY: return Var::I2(0);
    case VT_BOOL:
    case VT_UI1:
    // Starts at Integer rank, so a Byte 5 becomes Integer -5, and the negated Integer -32768
    // becomes Long 32768.
    case VT_I2: return narrow(-intOf(a), 1);
    // Widened first, because -2147483648 has no positive Long; the result is then a Double.
    case VT_I4: return narrow(-static_cast<int64_t>(a.lVal), 2);
    case VT_R4: return realResult(-a.fltVal, VT_R4);
    // Negated in 128 bits, so the lowest currency value raises Overflow and does not wrap around.
    case VT_CY: return currency(-__int128(a.cyVal.int64));
    case VT_DATE: return Var::Date(-a.date);
    default: return Var::R8(-numberOf(a));
    }
}

Var Not(const VARIANT& a0) {
    Var h;
    const VARIANT& a = plain(a0, h);
    switch (a.vt) {
    case VT_NULL: return Var::Null();
    case VT_BOOL: return Var::Bool(!a.boolVal);
    case VT_EMPTY: return Var::I2(-1);
    // The complement is computed as an int, and the mask brings it back to a byte: 5 gives 250.
    case VT_UI1: return narrow(~a.bVal & 0xFF, 0);
    case VT_I2: return Var::I2(static_cast<int16_t>(~a.iVal));
    case VT_BSTR: {
        // A number in text negates bitwise; "True" / "#FALSE#" as a Boolean.
        double d;
        // "5" gives the Long -6. Text that is neither a number nor a Boolean word raises a type
        // mismatch from ToBool.
        if (ParseNumber(BstrView(a.bstrVal), &d)) return Var::I4(~ToLong(a));
        return Var::Bool(!ToBool(a));
    }
    default: return Var::I4(~ToLong(a));
    }
}

// Takes over the strings in ei, copies what it needs and frees them, so the caller must not free
// them again. ei may be null.
[[noreturn]] void ThrowHResult(HRESULT hr, EXCEPINFO* ei) {
    ScriptError e;
    auto fromHr = [](HRESULT h) { return ErrorFromHResult(static_cast<int32_t>(h)); };
    if (hr == E_ABORT) {
        // An interrupted script inside a call back into the engine.
        if (ei) {
            SysFreeString(ei->bstrSource);
            SysFreeString(ei->bstrDescription);
            SysFreeString(ei->bstrHelpFile);
            *ei = EXCEPINFO{};
        }
        // Not a ScriptError, so On Error Resume Next cannot swallow the interruption.
        throw ScriptInterrupt{};
    }
    switch (hr) {
    case DISP_E_EXCEPTION:
        if (ei) {
            // An object may postpone filling in the structure. Its callback has to run before any
            // field is read.
            if (ei->pfnDeferredFillIn) ei->pfnDeferredFillIn(ei);
            e.number = ei->wCode ? ei->wCode : fromHr(ei->scode);
            // An object that reports an exception without a code still has to produce an error,
            // and number 0 would look like none.
            if (e.number == 0) e.number = kErrException;
            e.description = std::u16string(BstrView(ei->bstrDescription));
            e.source = std::u16string(BstrView(ei->bstrSource));
            e.helpFile = std::u16string(BstrView(ei->bstrHelpFile));
            e.helpContext = static_cast<int32_t>(ei->dwHelpContext);
            e.fromRaise = true;
        } else {
            e.number = kErrException;
        }
        break;
    default:
        e.number = fromHr(hr);
        // A number without a text, such as an unmapped HRESULT, is marked to be passed on as
        // given.
        e.fromRaise = !ErrorText(e.number)[0];
        break;
    }
    if (ei) {
        SysFreeString(ei->bstrSource);
        SysFreeString(ei->bstrDescription);
        SysFreeString(ei->bstrHelpFile);
        // The strings have been copied into e and freed; the nulls prevent a second free through
        // the caller's structure.
        ei->bstrSource = ei->bstrDescription = ei->bstrHelpFile = nullptr;
    }
    throw e;
}

// Returns a failed HRESULT to the caller and throws for a null object alone. On failure *out is
// untouched and *ei may own strings, which the caller must free or pass to ThrowHResult.
HRESULT TryInvokeDispatch(IDispatch* d, DISPID id, WORD flags, VARIANT* args, UINT count, Var* out,
                          EXCEPINFO* ei, bool namedPut) {
    if (!d) Throw(kErrObjectNotSet);
    // COM requires the new value in a property assignment to be a named argument with this
    // identifier. Named arguments come first in the array, so the value is args[0].
    DISPID put = DISPID_PROPERTYPUT;
    DISPPARAMS dp{args, namedPut ? &put : nullptr, count, namedPut ? 1u : 0u};
    *ei = EXCEPINFO{};
    VARIANT result;
    VariantInit(&result);
    UINT argErr = 0;
    // An assignment yields no value, so no result pointer is passed, and *out receives the Empty
    // set up above.
    HRESULT hr = d->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &dp,
                           namedPut ? nullptr : &result, ei, &argErr);
    if (FAILED(hr))
        VariantClear(&result);
    else
        out->take(result);
    return hr;
}

// The throwing form of TryInvokeDispatch, which clears ei before use; ThrowHResult then frees its
// strings. The arguments are not freed here.
Var InvokeDispatch(IDispatch* d, DISPID id, WORD flags, VARIANT* args, UINT count, bool namedPut) {
    EXCEPINFO ei;
    Var r;
    HRESULT hr = TryInvokeDispatch(d, id, flags, args, count, &r, &ei, namedPut);
    if (FAILED(hr)) ThrowHResult(hr, &ei);
    return r;
}

DISPID LookupName(IDispatch* d, const std::u16string& name) {
    if (!d) Throw(kErrObjectNotSet);
    // GetIDsOfNames takes non-const strings by its signature though the names are input, hence the
    // cast.
    LPOLESTR p = const_cast<LPOLESTR>(name.c_str());
    DISPID id = DISPID_UNKNOWN;
    // Each failure is reported as error 438, whatever HRESULT the object returned.
    if (FAILED(d->GetIDsOfNames(IID_NULL, &p, 1, LOCALE_USER_DEFAULT, &id))) Throw(kErrNoMember);
    return id;
}

const char16_t* TypeNameOf(const VARIANT& v0) {
    const VARIANT& v = Deref(v0);
    // Tested first, because the array flag is combined with the element type and the sum matches
    // none of the cases below.
    if (v.vt & VT_ARRAY) return u"Variant()";
    switch (v.vt) {
    case VT_EMPTY: return u"Empty";
    case VT_NULL: return u"Null";
    case VT_I2: return u"Integer";
    case VT_I4: return u"Long";
    case VT_R4: return u"Single";
    case VT_R8: return u"Double";
    case VT_CY: return u"Currency";
    case VT_DATE: return u"Date";
    case VT_BSTR: return u"String";
    // Does not ask the object for its class name: any object gives "Object", and a null pointer
    // gives "Nothing".
    case VT_DISPATCH: return v.pdispVal ? u"Object" : u"Nothing";
    case VT_ERROR: return u"Error";
    case VT_BOOL: return u"Boolean";
    case VT_UNKNOWN: return v.punkVal ? u"Unknown" : u"Nothing";
    case VT_UI1: return u"Byte";
    case VT_DECIMAL: return u"Decimal";
    default: return u"Unknown";
    }
}

}  // namespace vbs
