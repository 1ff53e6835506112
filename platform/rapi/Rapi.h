// The remote API of the cable link to a handheld: the thirteen entry points the
// device link looks up by name in the library it loads, with the types they
// pass. Here the library is our simulated handheld (SimulatedHandheld.h); any
// library exporting these names with these signatures can take its place.
//
// Device paths and registry names are UTF-16, "\"-separated, case-insensitive.
// Registry keys are relative to the handheld's HKEY_CURRENT_USER.
#pragma once

#include "platform/com/Handle.h"
#include "platform/com/Unknown.h"

// The library the link loads, by name (found beside the program's libraries).
constexpr const char kRapiLibraryName[] = "librapi.so";

struct RAPIINIT {
    DWORD cbSize;        // 12 on the original platform; checked only to be at least that
    HANDLE heRapiInit;   // signalled once the handheld answered
    HRESULT hrRapiInit;  // the outcome, valid once the event is signalled
};

// Device registry keys: opaque handles of the link library.
struct CeKey__;
using CEHKEY = CeKey__*;
inline CEHKEY const CE_HKEY_CURRENT_USER = reinterpret_cast<CEHKEY>(uintptr_t{0x80000001});

// The stream a stream-mode CeRapiInvoke hands back, shaped like a sequential stream.
struct IRAPIStream : IUnknown {
    virtual HRESULT Read(void* data, ULONG size, ULONG* read) noexcept = 0;
    virtual HRESULT Write(const void* data, ULONG size, ULONG* written) noexcept = 0;
};
inline constexpr IID IID_IRAPIStream = {
    0x9483ae8e, 0x457b, 0x463e, {0xaf, 0x63, 0xea, 0x87, 0xaf, 0x6b, 0xeb, 0xf8}};
ORDL_INTERFACE_ID(IRAPIStream, IID_IRAPIStream);

constexpr HRESULT E_PENDING = MAKE_HRESULT_(0x8000000A);

// Access, sharing and creation values of CeCreateFile.
constexpr DWORD GENERIC_READ = 0x80000000;
constexpr DWORD GENERIC_WRITE = 0x40000000;
constexpr DWORD FILE_SHARE_READ = 0x00000001;
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;

// The signatures, as function pointer types for the link's lookups. CeRapiInvoke's input
// block is allocated with CoTaskMemAlloc and belongs to the library from the call on; with
// ppStream set the call runs in stream mode and hands back the stream.
extern "C" {
using PFN_CeRapiInitEx = HRESULT (*)(RAPIINIT* init);
using PFN_CeRapiUninit = HRESULT (*)();
using PFN_CeRapiInvoke = HRESULT (*)(const OLECHAR* dll, const OLECHAR* function, DWORD cbInput,
                                     BYTE* input, DWORD* cbOutput, BYTE** output,
                                     IRAPIStream** stream, DWORD reserved);
using PFN_CeRegOpenKeyEx = LONG (*)(CEHKEY key, const OLECHAR* subKey, DWORD options, DWORD sam,
                                    CEHKEY* result);
using PFN_CeRegCreateKeyEx = LONG (*)(CEHKEY key, const OLECHAR* subKey, DWORD reserved,
                                      OLECHAR* cls, DWORD options, DWORD sam, void* security,
                                      CEHKEY* result, DWORD* disposition);
using PFN_CeRegCloseKey = LONG (*)(CEHKEY key);
using PFN_CeRegQueryValueEx = LONG (*)(CEHKEY key, const OLECHAR* name, DWORD* reserved,
                                       DWORD* type, BYTE* data, DWORD* cbData);
using PFN_CeRegSetValueEx = LONG (*)(CEHKEY key, const OLECHAR* name, DWORD reserved, DWORD type,
                                     const BYTE* data, DWORD cbData);
using PFN_CeCreateFile = HANDLE (*)(const OLECHAR* path, DWORD access, DWORD share, void* security,
                                    DWORD creation, DWORD flags, HANDLE templateFile);
using PFN_CeCloseHandle = BOOL (*)(HANDLE handle);
using PFN_CeDeleteFile = BOOL (*)(const OLECHAR* path);
using PFN_CeWriteFile = BOOL (*)(HANDLE file, const void* data, DWORD size, DWORD* written,
                                 void* overlapped);
using PFN_CeReadFile = BOOL (*)(HANDLE file, void* data, DWORD size, DWORD* read, void* overlapped);
}
