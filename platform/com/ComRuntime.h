// Object creation: class objects the program registers, classes registered in
// HKEY_CLASSES_ROOT whose InprocServer32 names a shared object, ProgIDs and
// user type names, and the task allocator for strings handed to callers.
//
// Where a class is found, in this order:
//   1. a class object registered with CoRegisterClassObject in this process;
//   2. a class built into the runtime (the component categories manager);
//   3. HKCR\CLSID\{clsid}\InprocServer32: the default value is the absolute
//      path of a shared object exporting DllGetClassObject. It is loaded with
//      dlopen(RTLD_NOW | RTLD_LOCAL) only when it lies directly in one of the
//      folders given to SetTrustedLibraryFolders (symbolic links resolved), and
//      stays loaded for the rest of the process once it handed out a class
//      object (RTLD_NODELETE: code of it may still run from Qt after its last
//      object went); registration-only loads are unloaded again.
// No server process is ever started: CLSCTX_LOCAL_SERVER finds only class
// objects registered in this process.
#pragma once

#include "platform/com/Unknown.h"

#include <string>
#include <vector>

// Class contexts.
constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
constexpr DWORD CLSCTX_REMOTE_SERVER = 0x10;
constexpr DWORD CLSCTX_SERVER = CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;
constexpr DWORD CLSCTX_ALL = CLSCTX_SERVER | CLSCTX_INPROC_HANDLER;

// CoRegisterClassObject flags. REGCLS_MULTIPLEUSE with CLSCTX_LOCAL_SERVER also
// serves in-process requests; a REGCLS_SINGLEUSE object is handed out once.
constexpr DWORD REGCLS_SINGLEUSE = 0;
constexpr DWORD REGCLS_MULTIPLEUSE = 1;
constexpr DWORD REGCLS_MULTI_SEPARATE = 2;

constexpr DWORD COINIT_MULTITHREADED = 0x0;
constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;

// OleRegGetUserType forms.
constexpr DWORD USERCLASSTYPE_FULL = 1;
constexpr DWORD USERCLASSTYPE_SHORT = 2;
constexpr DWORD USERCLASSTYPE_APPNAME = 3;

constexpr HRESULT REGDB_E_READREGDB = MAKE_HRESULT_(0x80040150);
constexpr HRESULT REGDB_E_KEYMISSING = MAKE_HRESULT_(0x80040152);

// Counted per thread; nothing needs them, callers keep them paired. The first
// call on a thread answers S_OK, later ones S_FALSE.
HRESULT CoInitialize(void* reserved) noexcept;
HRESULT CoInitializeEx(void* reserved, DWORD coInit) noexcept;
void CoUninitialize() noexcept;

// The allocator for memory that crosses an interface (StringFromCLSID,
// ProgIDFromCLSID, GetCategoryDesc, ...). CoTaskMemFree(nullptr) does nothing.
void* CoTaskMemAlloc(size_t cb) noexcept;
void* CoTaskMemRealloc(void* pv, size_t cb) noexcept;
void CoTaskMemFree(void* pv) noexcept;

// Registers a class object (AddRef'd until revoked). The cookie is never 0.
HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* classObject, DWORD clsctx, DWORD flags,
                              DWORD* cookie) noexcept;
// E_INVALIDARG for a cookie that is not registered.
HRESULT CoRevokeClassObject(DWORD cookie) noexcept;

// serverInfo must be NULL (there are no remote servers).
HRESULT CoGetClassObject(REFCLSID clsid, DWORD clsctx, void* serverInfo, REFIID riid,
                         void** ppv) noexcept;
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD clsctx, REFIID riid,
                         void** ppv) noexcept;
// Drops the handle of every shared object whose DllCanUnloadNow answers S_OK
// (one that handed out an object stays mapped all the same). Objects without
// that export stay loaded.
void CoFreeUnusedLibraries() noexcept;

// The folders shared objects may be loaded from (UTF-8 paths; each is resolved
// with realpath, folders that do not exist are dropped). Empty at start: the
// host names its program folder. Replaces the earlier list.
void SetTrustedLibraryFolders(const std::vector<std::string>& folders);
std::vector<std::string> TrustedLibraryFolders();

// Loads the shared object at path (trusted folders only), calls its exported
// DllRegisterServer (registerServer TRUE) or DllUnregisterServer and unloads it
// again (a library with live objects stays loaded through its other handle).
// Answers the export's result, CO_E_DLLNOTFOUND when the file is refused or
// cannot be loaded, CO_E_ERRORINDLL when the export is missing.
HRESULT CallServerRegistration(const char* path, BOOL registerServer) noexcept;

// "{...}" text of a GUID: StringFromCLSID allocates with CoTaskMemAlloc;
// StringFromGUID2 writes 39 characters with the NUL and answers that count, or
// 0 when cchMax is too small.
HRESULT StringFromCLSID(REFCLSID clsid, LPOLESTR* text) noexcept;
HRESULT StringFromIID(REFIID iid, LPOLESTR* text) noexcept;
int StringFromGUID2(REFGUID guid, LPOLESTR buffer, int cchMax) noexcept;
// A braced GUID, or else a ProgID looked up in HKCR; NULL gives GUID_NULL.
// CO_E_CLASSSTRING for text that is neither.
HRESULT CLSIDFromString(LPCOLESTR text, CLSID* clsid) noexcept;
HRESULT IIDFromString(LPCOLESTR text, IID* iid) noexcept;

// HKCR\<progid>\CLSID. CO_E_CLASSSTRING when the ProgID is not registered or
// its CLSID text is not a GUID.
HRESULT CLSIDFromProgID(LPCOLESTR progId, CLSID* clsid) noexcept;
// HKCR\CLSID\{clsid}\ProgID, allocated with CoTaskMemAlloc.
// REGDB_E_CLASSNOTREG when the class has none.
HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* progId) noexcept;
// The full form is the default value of HKCR\CLSID\{clsid} (else the default
// value of its ProgID's key); the short and application forms are
// HKCR\CLSID\{clsid}\AuxUserType\2 (\3), falling back to the full form.
// Allocated with CoTaskMemAlloc. REGDB_E_CLASSNOTREG for an unknown class,
// REGDB_E_READREGDB when the class key holds no name.
HRESULT OleRegGetUserType(REFCLSID clsid, DWORD form, LPOLESTR* userType) noexcept;
