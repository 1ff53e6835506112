// Basic types of the component runtime: fixed-width integer names, HRESULT and
// its codes, GUIDs. Everything that crosses a file, a packet or an interface
// uses these names, so calling code reads as the object model was written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

using BYTE = uint8_t;
using WORD = uint16_t;
using DWORD = uint32_t;
using USHORT = uint16_t;
using SHORT = int16_t;
using UINT = uint32_t;
using INT = int32_t;
using LONG = int32_t;
using ULONG = uint32_t;
using LONGLONG = int64_t;
using ULONGLONG = uint64_t;
using BOOL = int32_t;
using HRESULT = int32_t;
using SCODE = int32_t;
using LCID = uint32_t;
using DISPID = int32_t;
using MEMBERID = DISPID;
using UINT_PTR = uintptr_t;
using LONG_PTR = intptr_t;
using ULONG_PTR = uintptr_t;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
using COLORREF = uint32_t;
using OLECHAR = char16_t;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }

constexpr HRESULT MAKE_HRESULT_(uint32_t v) { return static_cast<HRESULT>(v); }

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = MAKE_HRESULT_(0x80004001);
constexpr HRESULT E_NOINTERFACE = MAKE_HRESULT_(0x80004002);
constexpr HRESULT E_POINTER = MAKE_HRESULT_(0x80004003);
constexpr HRESULT E_ABORT = MAKE_HRESULT_(0x80004004);
constexpr HRESULT E_FAIL = MAKE_HRESULT_(0x80004005);
constexpr HRESULT E_UNEXPECTED = MAKE_HRESULT_(0x8000FFFF);
constexpr HRESULT E_ACCESSDENIED = MAKE_HRESULT_(0x80070005);
constexpr HRESULT E_HANDLE = MAKE_HRESULT_(0x80070006);
constexpr HRESULT E_OUTOFMEMORY = MAKE_HRESULT_(0x8007000E);
constexpr HRESULT E_INVALIDARG = MAKE_HRESULT_(0x80070057);

constexpr HRESULT DISP_E_UNKNOWNINTERFACE = MAKE_HRESULT_(0x80020001);
constexpr HRESULT DISP_E_MEMBERNOTFOUND = MAKE_HRESULT_(0x80020003);
constexpr HRESULT DISP_E_PARAMNOTFOUND = MAKE_HRESULT_(0x80020004);
constexpr HRESULT DISP_E_TYPEMISMATCH = MAKE_HRESULT_(0x80020005);
constexpr HRESULT DISP_E_UNKNOWNNAME = MAKE_HRESULT_(0x80020006);
constexpr HRESULT DISP_E_NONAMEDARGS = MAKE_HRESULT_(0x80020007);
constexpr HRESULT DISP_E_BADVARTYPE = MAKE_HRESULT_(0x80020008);
constexpr HRESULT DISP_E_EXCEPTION = MAKE_HRESULT_(0x80020009);
constexpr HRESULT DISP_E_OVERFLOW = MAKE_HRESULT_(0x8002000A);
constexpr HRESULT DISP_E_BADINDEX = MAKE_HRESULT_(0x8002000B);
constexpr HRESULT DISP_E_UNKNOWNLCID = MAKE_HRESULT_(0x8002000C);
constexpr HRESULT DISP_E_ARRAYISLOCKED = MAKE_HRESULT_(0x8002000D);
constexpr HRESULT DISP_E_BADPARAMCOUNT = MAKE_HRESULT_(0x8002000E);
constexpr HRESULT DISP_E_PARAMNOTOPTIONAL = MAKE_HRESULT_(0x8002000F);
constexpr HRESULT DISP_E_DIVBYZERO = MAKE_HRESULT_(0x80020012);
constexpr HRESULT TYPE_E_ELEMENTNOTFOUND = MAKE_HRESULT_(0x8002802B);
constexpr HRESULT TYPE_E_LIBNOTREGISTERED = MAKE_HRESULT_(0x8002801D);

constexpr HRESULT CLASS_E_NOAGGREGATION = MAKE_HRESULT_(0x80040110);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = MAKE_HRESULT_(0x80040111);
constexpr HRESULT REGDB_E_CLASSNOTREG = MAKE_HRESULT_(0x80040154);
constexpr HRESULT CO_E_CLASSSTRING = MAKE_HRESULT_(0x800401F3);
constexpr HRESULT MK_E_UNAVAILABLE = MAKE_HRESULT_(0x800401E3);
constexpr HRESULT CO_E_ERRORINDLL = MAKE_HRESULT_(0x800401F9);
constexpr HRESULT CO_E_DLLNOTFOUND = MAKE_HRESULT_(0x800401F8);

struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};
using IID = GUID;
using CLSID = GUID;
using CATID = GUID;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;

// Every field equal is every byte equal: a GUID has no padding.
inline bool operator==(const GUID& a, const GUID& b) noexcept {
    static_assert(sizeof(GUID) == 16);
    uint64_t x[2], y[2];
    std::memcpy(x, &a, sizeof x);
    std::memcpy(y, &b, sizeof y);
    return x[0] == y[0] && x[1] == y[1];
}
inline bool operator!=(const GUID& a, const GUID& b) noexcept { return !(a == b); }
bool operator<(const GUID& a, const GUID& b) noexcept;
inline bool IsEqualGUID(REFGUID a, REFGUID b) noexcept { return a == b; }
inline bool IsEqualIID(REFIID a, REFIID b) noexcept { return a == b; }
inline bool IsEqualCLSID(REFCLSID a, REFCLSID b) noexcept { return a == b; }

extern const GUID GUID_NULL;
extern const IID IID_NULL;

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" with upper-case hex digits.
std::u16string GuidToString(const GUID& g);
std::string GuidToStringA(const GUID& g);
// Parses the braced form (braces required, hex digits of either case).
// Returns false and leaves *out untouched when the text is not a GUID.
bool GuidFromString(std::u16string_view text, GUID* out) noexcept;
bool GuidFromStringA(std::string_view text, GUID* out) noexcept;
// Constant-expression form for tables: ORDL_GUID(0x9D280542, 0xF97D, 0x4C27, 0xAC, ...).
#define ORDL_GUID(l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
    GUID {                                                   \
        l, w1, w2, { b1, b2, b3, b4, b5, b6, b7, b8 }        \
    }

// A new random (version 4) GUID from the system's random source, or from the
// source a test installed with SetGuidSourceForTest.
HRESULT CoCreateGuid(GUID* out) noexcept;
#ifdef ORDL_TEST_HOOKS
// Test double: every CoCreateGuid calls source(); nullptr restores the default.
void SetGuidSourceForTest(GUID (*source)()) noexcept;
#endif
