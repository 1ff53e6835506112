// BSTR, VARIANT, SAFEARRAY and DATE: the automation value types.
//
// BSTR: char16_t text preceded by a 4-byte byte-length prefix and followed by
// a NUL; a BSTR points at the first character. NULL is the empty string.
// VARIANT: a 16-bit type tag and a 64-bit payload (24 bytes). VT_BYREF values
// point at storage owned elsewhere. SAFEARRAY: the usual descriptor; bounds
// are stored in rgsabound in reverse order (the leftmost dimension in
// rgsabound[cDims - 1]), as the automation runtime keeps them, and elements lie
// with the leftmost index varying fastest.
#pragma once

#include "platform/com/Unknown.h"

using BSTR = OLECHAR*;
using VARTYPE = uint16_t;
using VARIANT_BOOL = int16_t;
using DATE = double;

constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;

struct CY {
    int64_t int64;  // value * 10000
};

enum VARENUM : VARTYPE {
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_R4 = 4,
    VT_R8 = 5,
    VT_CY = 6,
    VT_DATE = 7,
    VT_BSTR = 8,
    VT_DISPATCH = 9,
    VT_ERROR = 10,
    VT_BOOL = 11,
    VT_VARIANT = 12,
    VT_UNKNOWN = 13,
    VT_DECIMAL = 14,
    VT_I1 = 16,
    VT_UI1 = 17,
    VT_UI2 = 18,
    VT_UI4 = 19,
    VT_I8 = 20,
    VT_UI8 = 21,
    VT_INT = 22,
    VT_UINT = 23,
    VT_VOID = 24,
    VT_HRESULT = 25,
    VT_ARRAY = 0x2000,
    VT_BYREF = 0x4000,
    VT_TYPEMASK = 0x0FFF,
};

struct SAFEARRAYBOUND {
    ULONG cElements;
    LONG lLbound;
};

constexpr USHORT FADF_AUTO = 0x0001;
constexpr USHORT FADF_STATIC = 0x0002;
constexpr USHORT FADF_FIXEDSIZE = 0x0010;
constexpr USHORT FADF_BSTR = 0x0100;
constexpr USHORT FADF_UNKNOWN = 0x0200;
constexpr USHORT FADF_DISPATCH = 0x0400;
constexpr USHORT FADF_VARIANT = 0x0800;
constexpr USHORT FADF_HAVEVARTYPE = 0x0080;

struct SAFEARRAY {
    USHORT cDims;
    USHORT fFeatures;
    ULONG cbElements;
    ULONG cLocks;
    VARTYPE vt;  // element type (the FADF_HAVEVARTYPE slot of the descriptor)
    void* pvData;
    SAFEARRAYBOUND rgsabound[1];  // cDims entries, rightmost dimension first (allocated to fit)
};

struct VARIANT {
    VARTYPE vt;
    WORD wReserved1;
    WORD wReserved2;
    WORD wReserved3;
    union {
        LONGLONG llVal;
        LONG lVal;
        BYTE bVal;
        SHORT iVal;
        float fltVal;
        double dblVal;
        VARIANT_BOOL boolVal;
        SCODE scode;
        CY cyVal;
        DATE date;
        BSTR bstrVal;
        IUnknown* punkVal;
        IDispatch* pdispVal;
        SAFEARRAY* parray;
        BYTE* pbVal;
        SHORT* piVal;
        LONG* plVal;
        LONGLONG* pllVal;
        float* pfltVal;
        double* pdblVal;
        VARIANT_BOOL* pboolVal;
        SCODE* pscode;
        CY* pcyVal;
        DATE* pdate;
        BSTR* pbstrVal;
        IUnknown** ppunkVal;
        IDispatch** ppdispVal;
        SAFEARRAY** pparray;
        VARIANT* pvarVal;
        void* byref;
        signed char cVal;
        USHORT uiVal;
        ULONG ulVal;
        ULONGLONG ullVal;
        INT intVal;
        UINT uintVal;
        signed char* pcVal;
        USHORT* puiVal;
        ULONG* pulVal;
        ULONGLONG* pullVal;
        INT* pintVal;
        UINT* puintVal;
        uint64_t m_raw[2];
    };
};
static_assert(sizeof(VARIANT) == 24);

struct DISPPARAMS {
    VARIANTARG* rgvarg;  // arguments in reverse order
    DISPID* rgdispidNamedArgs;
    UINT cArgs;
    UINT cNamedArgs;
};

struct EXCEPINFO {
    WORD wCode;
    WORD wReserved;
    BSTR bstrSource;
    BSTR bstrDescription;
    BSTR bstrHelpFile;
    DWORD dwHelpContext;
    void* pvReserved;
    HRESULT (*pfnDeferredFillIn)(EXCEPINFO*) noexcept;
    SCODE scode;
};

struct SYSTEMTIME {
    WORD wYear;
    WORD wMonth;
    WORD wDayOfWeek;
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
};

// 100-nanosecond intervals since 1601-01-01 00:00 UTC.
struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};

// ---- BSTR ----
BSTR SysAllocString(LPCOLESTR s) noexcept;
BSTR SysAllocStringLen(LPCOLESTR s, UINT len) noexcept;  // s may be NULL: len uninitialised chars
BSTR SysAllocStringByteLen(const char* s, UINT bytes) noexcept;
int SysReAllocString(BSTR* pbstr, LPCOLESTR s) noexcept;
int SysReAllocStringLen(BSTR* pbstr, LPCOLESTR s, UINT len) noexcept;
UINT SysStringLen(BSTR s) noexcept;
UINT SysStringByteLen(BSTR s) noexcept;
void SysFreeString(BSTR s) noexcept;
// Conveniences for code that holds std::u16string.
BSTR SysAllocString(std::u16string_view s) noexcept;
std::u16string BstrToU16(BSTR s);
// Appends the pieces to *pbstr, in place when its block has room; a block that
// must grow at least doubles, so repeated appends cost linear time. The text
// reads as any BSTR (the count gives its length; the spare room lies past the
// NUL). FALSE, with *pbstr unchanged, when the result would not fit a BSTR or
// memory runs out.
BOOL SysAppendStrings(BSTR* pbstr, const std::u16string_view* pieces, size_t count) noexcept;

// ---- VARIANT ----
void VariantInit(VARIANT* v) noexcept;
HRESULT VariantClear(VARIANT* v) noexcept;
HRESULT VariantCopy(VARIANT* dest, const VARIANT* src) noexcept;
// Copies, following VT_BYREF to the value it points at.
HRESULT VariantCopyInd(VARIANT* dest, const VARIANT* src) noexcept;

constexpr USHORT VARIANT_NOVALUEPROP = 0x01;
constexpr USHORT VARIANT_ALPHABOOL = 0x02;
constexpr USHORT VARIANT_NOUSEROVERRIDE = 0x04;
constexpr USHORT VARIANT_LOCALBOOL = 0x10;

constexpr LCID LOCALE_USER_DEFAULT = 0x0400;
constexpr LCID LOCALE_SYSTEM_DEFAULT = 0x0800;
constexpr LCID LOCALE_INVARIANT = 0x007F;

// Converts src to vt into dest (dest may equal src; dest must hold a valid
// VARIANT, which is cleared on success and left alone on failure). Text
// conversions follow one rule everywhere, the one documented for locale 0:
// '.' decimal point, booleans to text as "True"/"False" with VARIANT_ALPHABOOL
// (or VARIANT_LOCALBOOL) and as "-1"/"0" without, text to boolean from either
// form, dates as M/D/YYYY h:mm:ss AM/PM with the time or date part dropped
// when zero. Objects convert through their default member (DISPID 0).
HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, USHORT flags, VARTYPE vt) noexcept;
HRESULT VariantChangeTypeEx(VARIANT* dest, const VARIANT* src, LCID lcid, USHORT flags,
                            VARTYPE vt) noexcept;

// ---- DATE ----
// DATE: days since 1899-12-30 00:00, the fraction is the time of day (for
// negative values the fraction counts forward from the day's start).
int SystemTimeToVariantTime(const SYSTEMTIME* st, DATE* out) noexcept;
int VariantTimeToSystemTime(DATE d, SYSTEMTIME* st) noexcept;
BOOL SystemTimeToFileTime(const SYSTEMTIME* st, FILETIME* ft) noexcept;
BOOL FileTimeToSystemTime(const FILETIME* ft, SYSTEMTIME* st) noexcept;

// ---- SAFEARRAY ----
// bounds: one per dimension, leftmost first (stored reversed in rgsabound).
// NULL when the total size overflows 32 bits or an upper bound overflows a LONG.
SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT dims, const SAFEARRAYBOUND* bounds) noexcept;
SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lbound, ULONG elements) noexcept;
HRESULT SafeArrayDestroy(SAFEARRAY* psa) noexcept;
HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** out) noexcept;
UINT SafeArrayGetDim(SAFEARRAY* psa) noexcept;
UINT SafeArrayGetElemsize(SAFEARRAY* psa) noexcept;
HRESULT SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* vt) noexcept;
// dim is 1-based, 1 = leftmost.
HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT dim, LONG* out) noexcept;
HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT dim, LONG* out) noexcept;
HRESULT SafeArrayLock(SAFEARRAY* psa) noexcept;
HRESULT SafeArrayUnlock(SAFEARRAY* psa) noexcept;
HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** data) noexcept;
HRESULT SafeArrayUnaccessData(SAFEARRAY* psa) noexcept;
// indices: one per dimension, leftmost first.
HRESULT SafeArrayPtrOfIndex(SAFEARRAY* psa, const LONG* indices, void** out) noexcept;
// Copies the element to *out: a new BSTR (out is a BSTR*), an AddRef'd pointer,
// a VariantCopy into a VARIANT taken as empty, or the element's bytes.
HRESULT SafeArrayGetElement(SAFEARRAY* psa, const LONG* indices, void* out) noexcept;
// Stores a copy of the value and releases the old one. For VT_BSTR, VT_UNKNOWN
// and VT_DISPATCH arrays `in` is the BSTR or interface pointer itself; for
// every other type it points at the value (a VARIANT for VT_VARIANT arrays).
HRESULT SafeArrayPutElement(SAFEARRAY* psa, const LONG* indices, const void* in) noexcept;
// Changes the rightmost dimension's bound (the leftmost index varies fastest in
// memory, so the rightmost is the one that can change while keeping the data).
HRESULT SafeArrayRedim(SAFEARRAY* psa, const SAFEARRAYBOUND* newBound) noexcept;
