// Values of the VBScript engine: VARIANTs with VBScript's coercion rules.
//
// Var owns one VARIANT (strings are BSTRs, objects hold one reference, arrays
// are SAFEARRAYs of VARIANT). VT_BYREF | VT_VARIANT values point at another
// Var's storage (ByRef parameters, arguments of late-bound calls); Deref
// follows them. All operators follow the language's rules for mixed types,
// Null propagation and integer overflow promotion (Byte -> Integer -> Long ->
// Double). Failures throw ScriptError with the VBScript number.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/com/Variant.h"

namespace vbs {

class Var : public VARIANT {
public:
    Var() noexcept {
        vt = VT_EMPTY;
        llVal = 0;
    }
    Var(const Var& o) : Var() { assign(o); }
    Var(Var&& o) noexcept {
        static_cast<VARIANT&>(*this) = o;
        o.vt = VT_EMPTY;
    }
    explicit Var(const VARIANT& o) : Var() { assign(o); }
    ~Var() { clear(); }
    Var& operator=(const Var& o) {
        if (this != &o) assign(o);
        return *this;
    }
    Var& operator=(Var&& o) noexcept {
        if (this != &o) {
            VARIANT fresh = o;
            o.vt = VT_EMPTY;
            put(fresh);
        }
        return *this;
    }

    // The value leaves this Var before it is released (releasing an object
    // may run script code that reaches this very Var).
    void clear() noexcept {
        if (vt >= VT_BSTR)
            releaseHeld();
        else
            vt = VT_EMPTY;
    }
    // Releases what a VARIANT taken out of its holder owns.
    static void Release(VARIANT& old) noexcept;

private:
    void releaseHeld() noexcept;

public:
    // Deep copy (arrays are copied, objects AddRef'd); follows VT_BYREF.
    void assign(const VARIANT& o);
    // Takes over o's payload; o becomes Empty.
    void take(VARIANT& o) noexcept {
        VARIANT fresh = o;
        o.vt = VT_EMPTY;
        put(fresh);
    }
    // Holds fresh (taken over) and then releases the value held before, so
    // that code run by that release finds the new value in place.
    void put(const VARIANT& fresh) noexcept {
        if (vt < VT_BSTR) {
            static_cast<VARIANT&>(*this) = fresh;
            return;
        }
        VARIANT old = *this;
        static_cast<VARIANT&>(*this) = fresh;
        Release(old);
    }
    VARIANT detach() noexcept {
        VARIANT r = *this;
        vt = VT_EMPTY;
        return r;
    }

    static Var I2(int16_t v) {
        Var r;
        r.vt = VT_I2;
        r.iVal = v;
        return r;
    }
    static Var I4(int32_t v) {
        Var r;
        r.vt = VT_I4;
        r.lVal = v;
        return r;
    }
    static Var R8(double v) {
        Var r;
        r.vt = VT_R8;
        r.dblVal = v;
        return r;
    }
    static Var Bool(bool v) {
        Var r;
        r.vt = VT_BOOL;
        r.boolVal = v ? VARIANT_TRUE : VARIANT_FALSE;
        return r;
    }
    static Var Str(std::u16string_view s);
    static Var Null() {
        Var r;
        r.vt = VT_NULL;
        return r;
    }
    static Var Date(double d) {
        Var r;
        r.vt = VT_DATE;
        r.date = d;
        return r;
    }
    // Takes a reference of its own.
    static Var Disp(IDispatch* d);
    // Smallest integer type holding v (Integer, Long), else Double.
    static Var Integral(int64_t v);
    // Long when v fits, else Double (the promotion of Long arithmetic).
    static Var Integral4(int64_t v) {
        return v >= INT32_MIN && v <= INT32_MAX ? I4(static_cast<int32_t>(v))
                                                : R8(static_cast<double>(v));
    }
};

// The longest text a script may build (2^28 characters, half a gigabyte):
// anything longer is error 7 before any memory is taken for it.
constexpr size_t kMaxTextLength = size_t(1) << 28;
// Throws error 7 when a text of n characters would pass that limit.
void CheckTextLength(size_t n);
// What one script holds in texts and arrays together, against the host's
// limit (error 7 beyond it). New texts and arrays are noted as they are made;
// once a quarter of what is left under the limit has been made since the last
// count, what the script really holds is counted again, so texts and arrays
// it has let go stop counting. Active on the thread while its script runs.
class HeldMemory {
public:
    // Throws error 7 when bytes more would pass the limit.
    void Note(size_t bytes) {
        m_made += bytes;
        if (m_made >= m_recountAt) Recount(bytes);
    }
    void SetLimit(uint64_t limit) noexcept;
    // Bytes of values being built that nothing the count reaches holds yet
    // (a collection being filled): they count as held till they are taken back.
    void AddBuilding(uint64_t bytes) noexcept { m_building += bytes; }
    void TakeBackBuilding(uint64_t bytes) noexcept { m_building -= bytes; }
    // The instance of the script running on this thread, or null.
    static HeldMemory* Current() noexcept { return m_current; }
    // Makes held the current one; answers the one it replaces.
    static HeldMemory* MakeCurrent(HeldMemory* held) noexcept;

protected:
    ~HeldMemory() = default;
    // Bytes of the texts and arrays the script holds now.
    virtual uint64_t CountHeld() = 0;

private:
    static inline thread_local HeldMemory* m_current = nullptr;
    void Recount(size_t bytes);
    uint64_t m_limit = uint64_t(1) << 30;
    uint64_t m_made = 0;
    uint64_t m_recountAt = 0;
    uint64_t m_building = 0;
};

// What one value under construction holds, noted piece by piece and counted
// as held while it is built.
class BuildingHeld {
public:
    BuildingHeld() = default;
    BuildingHeld(const BuildingHeld&) = delete;
    BuildingHeld& operator=(const BuildingHeld&) = delete;
    ~BuildingHeld() {
        if (m_held) m_held->TakeBackBuilding(m_bytes);
    }
    void Add(size_t bytes) {
        if (!m_held) return;
        m_held->Note(bytes);
        m_held->AddBuilding(bytes);
        m_bytes += bytes;
    }

private:
    HeldMemory* m_held = HeldMemory::Current();
    uint64_t m_bytes = 0;
};

// Elements of an array, over all its dimensions.
uint64_t ArrayElementCount(const SAFEARRAY* psa) noexcept;

// Notes a new text or array of that many bytes with the running script.
inline void NoteHeld(size_t bytes) {
    if (HeldMemory* h = HeldMemory::Current()) h->Note(bytes);
}

// Text of v as the automation conversion gives it (True is "-1").
std::u16string AutomationText(const VARIANT& v);

inline const VARIANT& Deref(const VARIANT& v) noexcept {
    return v.vt == (VT_BYREF | VT_VARIANT) ? *v.pvarVal : v;
}
inline VARIANT& DerefMut(VARIANT& v) noexcept {
    return v.vt == (VT_BYREF | VT_VARIANT) ? *v.pvarVal : v;
}

inline bool IsObject(const VARIANT& v) noexcept {
    VARTYPE t = Deref(v).vt;
    return t == VT_DISPATCH || t == VT_UNKNOWN;
}
inline bool IsArray(const VARIANT& v) noexcept { return (Deref(v).vt & VT_ARRAY) != 0; }
inline bool IsNull(const VARIANT& v) noexcept { return Deref(v).vt == VT_NULL; }
std::u16string_view BstrView(BSTR b) noexcept;

// ---- conversions (VBScript rules) ----
// A plain value: objects give their default member, byrefs their target.
Var ValueOf(const VARIANT& v);
double ToDouble(const VARIANT& v);
int32_t ToLong(const VARIANT& v);  // banker's rounding, 6 on overflow
int16_t ToInteger(const VARIANT& v);
uint8_t ToByte(const VARIANT& v);
bool ToBool(const VARIANT& v);
double ToDate(const VARIANT& v);
std::u16string ToString(const VARIANT& v);
// Text of a number as CStr writes it.
std::u16string NumberText(double d, int significant = 15);
std::u16string DateText(double date);
// Parses numeric text as VBScript accepts it (blanks, sign, decimals,
// exponent, &H / &O); false when it is not a number.
bool ParseNumber(std::u16string_view s, double* out) noexcept;
// Parses date / time text (M/D/YYYY, YYYY-MM-DD, month names, h:mm[:ss] [AM|PM]).
bool ParseDate(std::u16string_view s, double* out) noexcept;
bool IsNumericValue(const VARIANT& v);
double RoundBankers(double d) noexcept;

// Converts to the given variant type with the language's rules (CInt, ...).
Var ConvertTo(const VARIANT& v, VARTYPE vt);

// ---- operators ----
enum class BinOp : uint8_t {
    Add,
    Sub,
    Mul,
    Div,
    IntDiv,
    Mod,
    Pow,
    Concat,
    Eq,
    Ne,
    Lt,
    Gt,
    Le,
    Ge,
    Is,
    And,
    Or,
    Xor,
    Eqv,
    Imp,
};
Var Binary(BinOp op, const VARIANT& a, const VARIANT& b);
Var Negate(const VARIANT& a);
Var Not(const VARIANT& a);
// -1 / 0 / 1; 2 when either side is Null. textCompare: case-insensitive.
int Compare(const VARIANT& a, const VARIANT& b, bool textCompare = false);

// ---- late binding ----
// Invoke with VBScript's error mapping: failures throw ScriptError.
Var InvokeDispatch(IDispatch* d, DISPID id, WORD flags, VARIANT* argsReversed, UINT count,
                   bool namedPut = false);
// The same without raising: the HRESULT, *out on success, *ei for ThrowHResult.
HRESULT TryInvokeDispatch(IDispatch* d, DISPID id, WORD flags, VARIANT* argsReversed, UINT count,
                          Var* out, EXCEPINFO* ei, bool namedPut = false);
DISPID LookupName(IDispatch* d, const std::u16string& name);  // throws 438
// Raises the ScriptError an IDispatch failure stands for.
[[noreturn]] void ThrowHResult(HRESULT hr, EXCEPINFO* ei);

const char16_t* TypeNameOf(const VARIANT& v);

}  // namespace vbs
