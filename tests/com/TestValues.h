// Small helpers for building and checking VARIANTs in the value-type tests.
#pragma once

#include "platform/com/Variant.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace testvals {

// A VARIANT that clears itself.
struct Var : VARIANT {
    // The destructor clears whatever vt says, so vt has to be valid from the start, even if
    // nothing is ever stored.
    Var() { VariantInit(this); }
    // A member-wise copy would give two owners to one BSTR or object, and the second destructor
    // would release it again.
    Var(const Var&) = delete;
    Var& operator=(const Var&) = delete;
    ~Var() { VariantClear(this); }
};

// A plain description of a value, printable in a failure message.
struct Val {
    // vt decides which field counts: i for signed integers, currency, Boolean and error codes, u
    // for unsigned integers, r for reals and dates, s for strings. The others stay at their
    // defaults.
    VARTYPE vt = VT_EMPTY;
    int64_t i = 0;
    uint64_t u = 0;
    double r = 0;
    std::u16string s;
};

inline Val mk(VARTYPE vt, int64_t i = 0, uint64_t u = 0, double r = 0) {
    Val v;
    v.vt = vt;
    v.i = i;
    v.u = u;
    v.r = r;
    return v;
}

inline Val Empty() { return mk(VT_EMPTY); }
inline Val Null() { return mk(VT_NULL); }
inline Val I1(int64_t v) { return mk(VT_I1, v); }
inline Val I2(int64_t v) { return mk(VT_I2, v); }
inline Val I4(int64_t v) { return mk(VT_I4, v); }
inline Val I8(int64_t v) { return mk(VT_I8, v); }
// VT_INT and VT_I4 are distinct types even though both hold 32 bits; same() compares vt first, so
// Int(5) does not match an I4 of 5.
inline Val Int(int64_t v) { return mk(VT_INT, v); }
inline Val UI1(uint64_t v) { return mk(VT_UI1, 0, v); }
inline Val UI2(uint64_t v) { return mk(VT_UI2, 0, v); }
inline Val UI4(uint64_t v) { return mk(VT_UI4, 0, v); }
inline Val UI8(uint64_t v) { return mk(VT_UI8, 0, v); }
inline Val UInt(uint64_t v) { return mk(VT_UINT, 0, v); }
inline Val R4(double v) { return mk(VT_R4, 0, 0, v); }
inline Val R8(double v) { return mk(VT_R8, 0, 0, v); }
inline Val Date(double v) { return mk(VT_DATE, 0, 0, v); }
// Takes the amount already multiplied by 10000, the fixed scale of a CY: 1.5 is written Cy(15000).
inline Val Cy(int64_t scaled) { return mk(VT_CY, scaled); }
// True is -1 in a VARIANT_BOOL, with all bits set, not 1.
inline Val Bool(bool b) { return mk(VT_BOOL, b ? -1 : 0); }
inline Val Err(int64_t code) { return mk(VT_ERROR, code); }
inline Val Str(std::u16string s) {
    Val v = mk(VT_BSTR);
    v.s = std::move(s);
    return v;
}

// VariantInit does not free anything, so out must not own a value on entry; pass a fresh or
// cleared VARIANT. Afterwards the caller owns the result and has to clear it, which a Var does by
// itself.
inline void make(const Val& v, VARIANT* out) {
    VariantInit(out);
    out->vt = v.vt;
    switch (v.vt) {
    // The casts here do not check the range, so the description has to fit its type: I1(200) would
    // be stored as -56.
    case VT_I1: out->cVal = static_cast<signed char>(v.i); break;
    case VT_I2: out->iVal = SHORT(v.i); break;
    case VT_I4: out->lVal = LONG(v.i); break;
    case VT_INT: out->intVal = INT(v.i); break;
    case VT_I8: out->llVal = v.i; break;
    case VT_UI1: out->bVal = BYTE(v.u); break;
    case VT_UI2: out->uiVal = USHORT(v.u); break;
    case VT_UI4: out->ulVal = ULONG(v.u); break;
    case VT_UINT: out->uintVal = UINT(v.u); break;
    case VT_UI8: out->ullVal = v.u; break;
    case VT_R4: out->fltVal = float(v.r); break;
    case VT_R8: out->dblVal = v.r; break;
    case VT_DATE: out->date = v.r; break;
    case VT_CY: out->cyVal.int64 = v.i; break;
    case VT_BOOL: out->boolVal = VARIANT_BOOL(v.i); break;
    case VT_ERROR: out->scode = SCODE(v.i); break;
    // Allocating from a view passes the length along, so embedded NULs are kept.
    case VT_BSTR: out->bstrVal = SysAllocString(std::u16string_view(v.s)); break;
    default: break;
    }
}

inline std::string narrow(const std::u16string& s) {
    std::string n;
    // Each UTF-16 unit outside ASCII becomes one '?', so a surrogate pair shows as two.
    for (char16_t c : s) n.push_back(c < 128 ? char(c) : '?');
    return n;
}

inline std::string describe(const VARIANT& v) {
    char buf[128];
    switch (v.vt) {
    case VT_EMPTY: return "Empty";
    case VT_NULL: return "Null";
    // to_string promotes the character types to int, so they print as numbers and not as
    // characters.
    case VT_I1: return "I1 " + std::to_string(v.cVal);
    case VT_I2: return "I2 " + std::to_string(v.iVal);
    case VT_I4: return "I4 " + std::to_string(v.lVal);
    case VT_INT: return "INT " + std::to_string(v.intVal);
    case VT_I8: return "I8 " + std::to_string(v.llVal);
    case VT_UI1: return "UI1 " + std::to_string(v.bVal);
    case VT_UI2: return "UI2 " + std::to_string(v.uiVal);
    case VT_UI4: return "UI4 " + std::to_string(v.ulVal);
    case VT_UINT: return "UINT " + std::to_string(v.uintVal);
    case VT_UI8: return "UI8 " + std::to_string(v.ullVal);
    // Nine significant digits tell any two floats apart, and 17 do the same for doubles, so values
    // that differ never print alike.
    case VT_R4: std::snprintf(buf, sizeof buf, "R4 %.9g", v.fltVal); return buf;
    case VT_R8: std::snprintf(buf, sizeof buf, "R8 %.17g", v.dblVal); return buf;
    case VT_DATE: std::snprintf(buf, sizeof buf, "DATE %.17g", v.date); return buf;
    case VT_CY: return "CY " + std::to_string(v.cyVal.int64);
    case VT_BOOL: return "BOOL " + std::to_string(v.boolVal);
    case VT_ERROR: return "ERROR " + std::to_string(v.scode);
    // BstrToU16 turns a null BSTR into an empty string, so null and empty print the same.
    case VT_BSTR: return "BSTR \"" + narrow(BstrToU16(v.bstrVal)) + "\"";
    default: return "vt " + std::to_string(v.vt);
    }
}

// Whether got holds want; reals compare to 1e-9 relative (dates to a tenth of
// a second would hide rounding faults, so they too use the tight bound).
inline bool same(const VARIANT& got, const Val& want) {
    // The type must match exactly, which also guarantees that the union member read below is the
    // one in use.
    if (got.vt != want.vt) return false;
    auto close = [](double a, double b) {
        // NaN is unequal even to itself, so two NaNs are matched explicitly and a single one is
        // always a mismatch.
        if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
        // The equality test comes first for infinities, whose difference is NaN. The tolerance is
        // absolute up to magnitude 1 and relative above: for a wanted 1000 it is 1e-6.
        return a == b || std::fabs(a - b) <= 1e-9 * std::max(1.0, std::fabs(b));
    };
    switch (want.vt) {
    case VT_EMPTY:
    case VT_NULL: return true;
    case VT_I1: return got.cVal == want.i;
    case VT_I2: return got.iVal == want.i;
    case VT_I4: return got.lVal == want.i;
    case VT_INT: return got.intVal == want.i;
    case VT_I8: return got.llVal == want.i;
    case VT_UI1: return got.bVal == want.u;
    case VT_UI2: return got.uiVal == want.u;
    case VT_UI4: return got.ulVal == want.u;
    case VT_UINT: return got.uintVal == want.u;
    case VT_UI8: return got.ullVal == want.u;
    // The wanted value is narrowed to float as well. 0.1 as a float is about 1.5e-9 away from the
    // double, which would already exceed the tolerance.
    case VT_R4: return close(got.fltVal, float(want.r));
    case VT_R8: return close(got.dblVal, want.r);
    case VT_DATE: return close(got.date, want.r);
    case VT_CY: return got.cyVal.int64 == want.i;
    // The stored number is compared, so a Boolean holding 1 does not pass for true, which is -1.
    case VT_BOOL: return got.boolVal == want.i;
    case VT_ERROR: return got.scode == want.i;
    case VT_BSTR: return BstrToU16(got.bstrVal) == want.s;
    // A type without a case here never matches, so a test cannot pass on a value that was not
    // compared.
    default: return false;
    }
}

}  // namespace testvals
