// Object creation over registered class objects, the built-in classes and
// shared objects named in HKEY_CLASSES_ROOT.
//
// State, each under its own mutex:
//   class objects  {cookie, CLSID, object (AddRef'd), context, flags, used}
//   libraries      {canonical path, dlopen handle, DllGetClassObject,
//                   DllCanUnloadNow}; an entry exists exactly while this table
//                   holds its handle
//   trusted        the canonical folders shared objects may come from
// Nothing but AddRef is called on an object while the class-object mutex is
// held, and nothing outside this file under the trusted-folder mutex. The library mutex is recursive and is held
// across DllGetClassObject and DllCanUnloadNow, so a library cannot be closed
// under a call into it; a library's own calls back into the runtime (its
// DllGetClassObject creating another object) come on the same thread.
#include "platform/com/ComRuntime.h"

#include "platform/com/Categories.h"
#include "platform/com/CookieTable.h"
#include "platform/com/Registry.h"

#include <QString>

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>

namespace {

using DllGetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, void**);
using DllCanUnloadNowFn = HRESULT (*)();
using DllRegisterFn = HRESULT (*)();

thread_local int t_initCount = 0;

// ---- text helpers ----

std::u16string_view view(LPCOLESTR s) { return s ? std::u16string_view(s) : std::u16string_view(); }

std::string toUtf8(std::u16string_view s) {
    return QString::fromUtf16(s.data(), qsizetype(s.size())).toUtf8().toStdString();
}

// A copy in task memory for the caller to free with CoTaskMemFree.
LPOLESTR taskString(std::u16string_view s) {
    auto* p = static_cast<LPOLESTR>(CoTaskMemAlloc((s.size() + 1) * sizeof(OLECHAR)));
    if (!p) return nullptr;
    std::memcpy(p, s.data(), s.size() * sizeof(OLECHAR));
    p[s.size()] = 0;
    return p;
}

std::u16string classKey(REFCLSID clsid) { return u"CLSID\\" + GuidToString(clsid); }

bool readDefault(std::u16string_view path, std::u16string* out) {
    return RegReadString(HKEY_CLASSES_ROOT, path, u"", out) && !out->empty();
}

// ---- registered class objects ----

struct ClassObject {
    DWORD cookie;
    CLSID clsid;
    IUnknown* object;
    DWORD clsctx;
    DWORD flags;
    bool used;  // a single-use object already handed out
};

using ClassTable = CCookieTable<ClassObject>;

ClassTable& classTable() { return ClassTable::Instance(); }

// The contexts a registration serves: a multiple-use local server is also
// reachable in process.
DWORD servedContexts(const ClassObject& e) {
    DWORD served = e.clsctx;
    if ((served & CLSCTX_LOCAL_SERVER) && (e.flags & REGCLS_MULTIPLEUSE))
        served |= CLSCTX_INPROC_SERVER;
    return served;
}

// The registered class object for clsid in one of the contexts, AddRef'd; NULL
// when there is none.
IUnknown* findClassObject(REFCLSID clsid, DWORD clsctx) {
    ClassTable& t = classTable();
    std::lock_guard lock(t.mutex);
    for (ClassObject& e : t.entries) {
        if (e.clsid != clsid || e.used || (servedContexts(e) & clsctx) == 0) continue;
        if ((e.flags & (REGCLS_MULTIPLEUSE | REGCLS_MULTI_SEPARATE)) == 0) e.used = true;
        e.object->AddRef();
        return e.object;
    }
    return nullptr;
}

// ---- trusted folders ----

struct Trusted {
    std::mutex mutex;
    std::vector<std::string> folders;  // canonical
};

Trusted& trusted() {
    static Trusted* t = new Trusted;
    return *t;
}

// The canonical path of a shared object that may be loaded: an absolute path
// naming a regular file that lies directly in a trusted folder once every
// symbolic link and "." / ".." is resolved. A relative path is refused, since
// dlopen would search the library path for it. Answers why it is refused, or
// nullptr.
const char* checkTrusted(const std::string& path, std::string* canonical) {
    if (path.empty() || path[0] != '/') return "not an absolute path";
    std::unique_ptr<char, decltype(&std::free)> real(realpath(path.c_str(), nullptr), &std::free);
    struct stat st;
    if (!real || stat(real.get(), &st) != 0) return "no such file";
    if (!S_ISREG(st.st_mode)) return "not a file";
    std::string file(real.get());
    std::string folder = file.substr(0, file.rfind('/'));
    if (folder.empty()) folder = "/";
    Trusted& t = trusted();
    std::lock_guard lock(t.mutex);
    for (const std::string& f : t.folders) {
        if (f == folder) {
            *canonical = std::move(file);
            return nullptr;
        }
    }
    return "not in a trusted folder";
}

// Opens a shared object for a call: CO_E_DLLNOTFOUND when it is refused or
// does not load (the reason goes to stderr, since the caller only sees the code).
HRESULT openTrusted(const std::string& path, std::string* canonical, void** handle) {
    *handle = nullptr;
    if (const char* why = checkTrusted(path, canonical)) {
        std::fprintf(stderr, "ordlcom: refusing to load \"%s\": %s\n", path.c_str(), why);
        return CO_E_DLLNOTFOUND;
    }
    dlerror();
    *handle = dlopen(canonical->c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!*handle) {
        const char* why = dlerror();
        std::fprintf(stderr, "ordlcom: cannot load \"%s\": %s\n", canonical->c_str(),
                     why ? why : "unknown error");
        return CO_E_DLLNOTFOUND;
    }
    return S_OK;
}

// ---- loaded libraries ----

struct Library {
    std::string path;
    void* handle;
    DllGetClassObjectFn getClassObject;
    DllCanUnloadNowFn canUnloadNow;
};

struct LibraryTable {
    std::recursive_mutex mutex;
    std::vector<Library> entries;
};

LibraryTable& libraries() {
    static LibraryTable* t = new LibraryTable;
    return *t;
}

// The class object from the shared object registered for clsid.
HRESULT classObjectFromRegistry(REFCLSID clsid, REFIID riid, void** ppv) {
    std::u16string server;
    if (!readDefault(classKey(clsid) + u"\\InprocServer32", &server)) return REGDB_E_CLASSNOTREG;
    std::string path = toUtf8(server);

    LibraryTable& t = libraries();
    std::lock_guard lock(t.mutex);
    std::string canonical;
    auto find = [&t](const std::string& p) {
        auto it = t.entries.begin();
        while (it != t.entries.end() && it->path != p) ++it;
        return it;
    };
    DllGetClassObjectFn get = nullptr;
    if (!checkTrusted(path, &canonical)) {
        auto it = find(canonical);
        if (it != t.entries.end()) get = it->getClassObject;
    }
    bool fresh = get == nullptr;
    if (fresh) {
        void* handle;
        HRESULT hr = openTrusted(path, &canonical, &handle);
        if (FAILED(hr)) return hr;
        get = reinterpret_cast<DllGetClassObjectFn>(dlsym(handle, "DllGetClassObject"));
        if (!get) {
            dlclose(handle);
            return CO_E_ERRORINDLL;
        }
        auto unload = reinterpret_cast<DllCanUnloadNowFn>(dlsym(handle, "DllCanUnloadNow"));
        t.entries.push_back(Library{canonical, handle, get, unload});
    }
    // The table may change during the call (the library creating objects of
    // its own): the entry is found again by its path afterwards.
    HRESULT hr = get(clsid, riid, ppv);
    if (SUCCEEDED(hr) && !*ppv) hr = CO_E_ERRORINDLL;
    if (SUCCEEDED(hr) && fresh) {
        // Once it handed out an object the library stays mapped for the rest
        // of the process: code of it may still run from Qt (metatypes, queued
        // events, widgets it made) after its last object went.
        if (void* pin =
                dlopen(canonical.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD | RTLD_NODELETE))
            dlclose(pin);
    }
    if (FAILED(hr)) {
        *ppv = nullptr;
        // A library that has handed out nothing yet is not kept.
        auto it = fresh ? find(canonical) : t.entries.end();
        if (it != t.entries.end()) {
            dlclose(it->handle);
            t.entries.erase(it);
        }
    }
    return hr;
}

}  // namespace

// ---- initialisation and task memory ----

HRESULT CoInitialize(void* reserved) noexcept { return CoInitializeEx(reserved, 0); }

HRESULT CoInitializeEx(void*, DWORD) noexcept { return t_initCount++ == 0 ? S_OK : S_FALSE; }

void CoUninitialize() noexcept {
    if (t_initCount > 0) --t_initCount;
}

void* CoTaskMemAlloc(size_t cb) noexcept { return std::malloc(cb ? cb : 1); }

void* CoTaskMemRealloc(void* pv, size_t cb) noexcept {
    if (pv && cb == 0) {
        std::free(pv);
        return nullptr;
    }
    return std::realloc(pv, cb ? cb : 1);
}

void CoTaskMemFree(void* pv) noexcept { std::free(pv); }

// ---- class objects ----

HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* classObject, DWORD clsctx, DWORD flags,
                              DWORD* cookie) noexcept {
    if (cookie) *cookie = 0;
    constexpr DWORD kContexts = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER;
    if (!classObject || !cookie || (clsctx & kContexts) == 0) return E_INVALIDARG;
    classObject->AddRef();
    try {
        ClassTable& t = classTable();
        std::lock_guard lock(t.mutex);
        DWORD c = t.NextCookie();
        t.entries.push_back(ClassObject{c, clsid, classObject, clsctx, flags, false});
        *cookie = c;
    } catch (...) {
        classObject->Release();
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT CoRevokeClassObject(DWORD cookie) noexcept {
    IUnknown* object = nullptr;
    {
        ClassTable& t = classTable();
        std::lock_guard lock(t.mutex);
        for (auto it = t.entries.begin(); it != t.entries.end(); ++it) {
            if (it->cookie == cookie && cookie != 0) {
                object = it->object;
                t.entries.erase(it);
                break;
            }
        }
    }
    if (!object) return E_INVALIDARG;
    object->Release();
    return S_OK;
}

HRESULT CoGetClassObject(REFCLSID clsid, DWORD clsctx, void* serverInfo, REFIID riid,
                         void** ppv) noexcept {
    if (!ppv) return E_INVALIDARG;
    *ppv = nullptr;
    if (serverInfo || (clsctx & CLSCTX_ALL) == 0) return E_INVALIDARG;
    try {
        if (IUnknown* registered = findClassObject(clsid, clsctx)) {
            HRESULT hr = registered->QueryInterface(riid, ppv);
            registered->Release();
            return hr;
        }
        if ((clsctx & CLSCTX_INPROC_SERVER) == 0) return REGDB_E_CLASSNOTREG;
        if (clsid == CLSID_StdComponentCategoriesMgr)
            return CategoriesGetClassObject(clsid, riid, ppv);
        return classObjectFromRegistry(clsid, riid, ppv);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD clsctx, REFIID riid,
                         void** ppv) noexcept {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    IClassFactory* factory = nullptr;
    HRESULT hr = CoGetClassObject(clsid, clsctx, nullptr, IID_IClassFactory,
                                  reinterpret_cast<void**>(&factory));
    if (FAILED(hr)) return hr;
    hr = factory->CreateInstance(outer, riid, ppv);
    factory->Release();
    return hr;
}

void CoFreeUnusedLibraries() noexcept {
    LibraryTable& t = libraries();
    std::lock_guard lock(t.mutex);
    for (size_t i = 0; i < t.entries.size();) {
        Library& lib = t.entries[i];
        if (lib.canUnloadNow && lib.canUnloadNow() == S_OK) {
            dlclose(lib.handle);
            t.entries.erase(t.entries.begin() + std::ptrdiff_t(i));
        } else {
            ++i;
        }
    }
}

// ---- trusted folders and registration ----

void SetTrustedLibraryFolders(const std::vector<std::string>& folders) {
    std::vector<std::string> canonical;
    for (const std::string& f : folders) {
        std::unique_ptr<char, decltype(&std::free)> real(realpath(f.c_str(), nullptr), &std::free);
        struct stat st;
        if (real && stat(real.get(), &st) == 0 && S_ISDIR(st.st_mode))
            canonical.emplace_back(real.get());
    }
    Trusted& t = trusted();
    std::lock_guard lock(t.mutex);
    t.folders = std::move(canonical);
}

std::vector<std::string> TrustedLibraryFolders() {
    Trusted& t = trusted();
    std::lock_guard lock(t.mutex);
    return t.folders;
}

HRESULT CallServerRegistration(const char* path, BOOL registerServer) noexcept {
    if (!path) return E_INVALIDARG;
    try {
        std::string canonical;
        void* handle;
        HRESULT hr = openTrusted(path, &canonical, &handle);
        if (FAILED(hr)) return hr;
        const char* name = registerServer ? "DllRegisterServer" : "DllUnregisterServer";
        auto call = reinterpret_cast<DllRegisterFn>(dlsym(handle, name));
        hr = call ? call() : CO_E_ERRORINDLL;
        dlclose(handle);
        return hr;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

// ---- GUID text, ProgIDs and user types ----

HRESULT StringFromCLSID(REFCLSID clsid, LPOLESTR* text) noexcept {
    if (!text) return E_INVALIDARG;
    try {
        *text = taskString(GuidToString(clsid));
    } catch (...) {
        *text = nullptr;
    }
    return *text ? S_OK : E_OUTOFMEMORY;
}

int StringFromGUID2(REFGUID guid, LPOLESTR buffer, int cchMax) noexcept {
    constexpr int kChars = 39;  // 38 and the NUL
    if (!buffer || cchMax < kChars) return 0;
    try {
        std::u16string s = GuidToString(guid);
        std::memcpy(buffer, s.c_str(), kChars * sizeof(OLECHAR));
    } catch (...) {
        return 0;
    }
    return kChars;
}

HRESULT CLSIDFromString(LPCOLESTR text, CLSID* clsid) noexcept {
    if (!clsid) return E_INVALIDARG;
    if (!text) {
        *clsid = GUID_NULL;
        return S_OK;
    }
    if (text[0] == u'{') return GuidFromString(view(text), clsid) ? S_OK : CO_E_CLASSSTRING;
    return CLSIDFromProgID(text, clsid);
}

HRESULT CLSIDFromProgID(LPCOLESTR progId, CLSID* clsid) noexcept {
    if (!progId || !clsid) return E_INVALIDARG;
    std::u16string_view id = view(progId);
    // A backslash would walk into another key of HKCR.
    if (id.empty() || id.find(u'\\') != id.npos) return CO_E_CLASSSTRING;
    try {
        std::u16string text;
        if (!readDefault(std::u16string(id) + u"\\CLSID", &text)) return CO_E_CLASSSTRING;
        return GuidFromString(text, clsid) ? S_OK : CO_E_CLASSSTRING;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* progId) noexcept {
    if (!progId) return E_INVALIDARG;
    *progId = nullptr;
    try {
        std::u16string text;
        if (!readDefault(classKey(clsid) + u"\\ProgID", &text)) return REGDB_E_CLASSNOTREG;
        *progId = taskString(text);
    } catch (...) {
    }
    return *progId ? S_OK : E_OUTOFMEMORY;
}

HRESULT OleRegGetUserType(REFCLSID clsid, DWORD form, LPOLESTR* userType) noexcept {
    if (!userType) return E_INVALIDARG;
    *userType = nullptr;
    if (form < USERCLASSTYPE_FULL || form > USERCLASSTYPE_APPNAME) return E_INVALIDARG;
    try {
        std::u16string key = classKey(clsid);
        HKEY k;
        if (RegOpenKeyEx(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS)
            return REGDB_E_CLASSNOTREG;
        RegCloseKey(k);
        std::u16string name, progId;
        bool found = false;
        if (form != USERCLASSTYPE_FULL)
            found = readDefault(key + u"\\AuxUserType\\" + char16_t(u'0' + form), &name);
        if (!found) found = readDefault(key, &name);
        if (!found && readDefault(key + u"\\ProgID", &progId) && progId.find(u'\\') == progId.npos)
            found = readDefault(progId, &name);
        if (!found) return REGDB_E_READREGDB;
        *userType = taskString(name);
    } catch (...) {
    }
    return *userType ? S_OK : E_OUTOFMEMORY;
}
