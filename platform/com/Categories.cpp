// The component categories manager over HKEY_CLASSES_ROOT. The manager keeps
// no state of its own: every call reads or writes the registry store, so that
// classes registered by a plug-in's DllRegisterServer are seen at once.
#include "platform/com/Categories.h"

#include "platform/com/ComRuntime.h"
#include "platform/com/Registry.h"
#include "platform/com/StaticClassFactory.h"
#include "platform/com/UnknownImpl.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

// Stores component categories, and each class's lists of them, as registry keys, and answers
// queries by reading those keys back. Free helpers do the work: some build key paths and list
// subkeys, others add or remove category keys or apply the matching rule. The manager's methods
// check their arguments, call the helpers and turn exceptions into HRESULTs. Query results are
// copied into an enumerator, which no longer depends on the registry. Clients reach the manager
// through a class object that creates a new instance for each request.
const CLSID CLSID_StdComponentCategoriesMgr =
    ORDL_GUID(0x0002E005, 0x0000, 0x0000, 0xC0, 0, 0, 0, 0, 0, 0, 0x46);
const IID IID_ICatRegister = ORDL_GUID(0x0002E012, 0x0000, 0x0000, 0xC0, 0, 0, 0, 0, 0, 0, 0x46);
const IID IID_ICatInformation = ORDL_GUID(0x0002E013, 0x0000, 0x0000, 0xC0, 0, 0, 0, 0, 0, 0, 0x46);
const IID IID_IEnumGUID = ORDL_GUID(0x0002E000, 0x0000, 0x0000, 0xC0, 0, 0, 0, 0, 0, 0, 0x46);
// Both names alias IEnumGUID in the header, so they carry its identifier, and a query for one of
// the three is a query for the same interface.
const IID IID_IEnumCLSID = IID_IEnumGUID;
const IID IID_IEnumCATID = IID_IEnumGUID;

namespace {

// This count switches off one side of a query. Test for it before using a count as an array
// length, since it is 0xFFFFFFFF and no array stands behind it.
constexpr ULONG kAny = ULONG(-1);

// This one ends in a backslash because a GUID follows directly. The two list names begin with one
// because they follow a class key, and code that appends a category to them adds the next
// separator itself.
const std::u16string kCategories = u"Component Categories\\";
const std::u16string kImplemented = u"\\Implemented Categories";
const std::u16string kRequired = u"\\Required Categories";

std::u16string categoryKey(REFCATID catid) { return kCategories + GuidToString(catid); }
std::u16string classKey(REFCLSID clsid) { return u"CLSID\\" + GuidToString(clsid); }

// Names of the subkeys of HKCR\path, in the store's order; empty when the key
// does not exist.
std::vector<std::u16string> subkeys(const std::u16string& path) {
    std::vector<std::u16string> names;
    HKEY k;
    if (RegOpenKeyEx(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS)
        return names;
    std::u16string buf(64, u'\0');
    // The index moves on only after a name has been stored, so a name too long for the buffer is
    // asked for again at the same index.
    for (DWORD i = 0;;) {
        // The count is the capacity going in and the name's length coming out, so it must be set
        // again on every pass.
        DWORD cch = DWORD(buf.size());
        LSTATUS rc = RegEnumKeyEx(k, i, buf.data(), &cch, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_MORE_DATA) {
            // The buffer at least doubles, 64 to 128 for example, so the retry makes progress even
            // if the reported length is no larger than before.
            buf.resize(std::max<size_t>(cch, buf.size() * 2));
            continue;
        }
        // ERROR_NO_MORE_ITEMS is the normal way out. Any other error also ends the loop, and the
        // names read so far are returned.
        if (rc != ERROR_SUCCESS) break;
        names.emplace_back(buf.data(), cch);
        ++i;
    }
    RegCloseKey(k);
    return names;
}

// The GUIDs named by the subkeys of HKCR\path (names that are not GUIDs are
// skipped).
std::vector<GUID> guidSubkeys(const std::u16string& path) {
    std::vector<GUID> out;
    for (const std::u16string& name : subkeys(path)) {
        GUID g;
        if (GuidFromString(name, &g)) out.push_back(g);
    }
    return out;
}

bool contains(const std::vector<GUID>& set, REFGUID g) {
    return std::find(set.begin(), set.end(), g) != set.end();
}

// True only when the key opens and has neither a subkey nor a value. A missing key gives false, so
// the caller does not try to delete it.
bool keyIsEmpty(const std::u16string& path) {
    HKEY k;
    if (RegOpenKeyEx(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS)
        return false;
    // Two characters are enough: a longer name gives ERROR_MORE_DATA, which is not
    // ERROR_NO_MORE_ITEMS and so still counts as something present.
    OLECHAR name[2];
    DWORD cch = 2;
    bool empty =
        RegEnumKeyEx(k, 0, name, &cch, nullptr, nullptr, nullptr, nullptr) == ERROR_NO_MORE_ITEMS;
    cch = 2;
    empty = empty && RegEnumValue(k, 0, name, &cch, nullptr, nullptr, nullptr, nullptr) ==
                         ERROR_NO_MORE_ITEMS;
    RegCloseKey(k);
    return empty;
}

// The existence of the key is the whole record, so each one is created and closed without a value.
// Adding a category twice just opens the existing key. A failure stops the loop and leaves the
// categories already added in place.
HRESULT addClassCategories(REFCLSID clsid, const std::u16string& list, ULONG count,
                           const CATID* catids) {
    if (count && !catids) return E_INVALIDARG;
    for (ULONG i = 0; i < count; ++i) {
        std::u16string path = classKey(clsid) + list + u"\\" + GuidToString(catids[i]);
        HKEY k;
        if (RegCreateKeyEx(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                           KEY_ALL_ACCESS, nullptr, &k, nullptr) != ERROR_SUCCESS)
            return E_FAIL;
        RegCloseKey(k);
    }
    return S_OK;
}

// Removes the categories from the class's list, and the list's key when that
// leaves it empty; categories the class did not have are passed over.
HRESULT removeClassCategories(REFCLSID clsid, const std::u16string& list, ULONG count,
                              const CATID* catids) {
    if (count && !catids) return E_INVALIDARG;
    std::u16string listKey = classKey(clsid) + list;
    for (ULONG i = 0; i < count; ++i) {
        std::u16string path = listKey + u"\\" + GuidToString(catids[i]);
        LSTATUS rc = RegDeleteTree(HKEY_CLASSES_ROOT, path.c_str());
        if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) return E_FAIL;
    }
    // The result is ignored because an empty list key reads the same as a missing one: subkeys
    // returns no names for either.
    if (keyIsEmpty(listKey)) RegDeleteKey(HKEY_CLASSES_ROOT, listKey.c_str());
    return S_OK;
}

// Whether a class with these implemented and required categories is one the
// caller asks for (the rule of EnumClassesOfCategories).
bool matches(const std::vector<GUID>& impl, const std::vector<GUID>& req, ULONG cImpl,
             const CATID* rgImpl, ULONG cReq, const CATID* rgReq) {
    // One common category is enough on the implemented side.
    if (cImpl != kAny) {
        bool any = false;
        for (ULONG i = 0; i < cImpl && !any; ++i) any = contains(impl, rgImpl[i]);
        if (!any) return false;
    }
    // On the required side every category must be covered. A class requiring A and B fails when
    // the caller offers only A and passes when it offers A, B and C. With a count of 0 the allowed
    // set is empty, so only classes that require nothing pass.
    if (cReq != kAny) {
        std::vector<GUID> allowed(rgReq, rgReq + cReq);
        for (const GUID& r : req)
            if (!contains(allowed, r)) return false;
    }
    return true;
}

// Must run before matches, which indexes the arrays unchecked. Zero implemented categories is
// refused because no class could match, while zero required categories is a valid question and may
// come with a null array.
HRESULT checkQuery(ULONG cImpl, const CATID* rgImpl, ULONG cReq, const CATID* rgReq) {
    if (cImpl == 0 || (cImpl != kAny && !rgImpl)) return E_INVALIDARG;
    if (cReq != kAny && cReq != 0 && !rgReq) return E_INVALIDARG;
    return S_OK;
}

// LCID value names are hexadecimal without leading zeros ("409").
std::u16string lcidName(LCID lcid) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%x", unsigned(lcid));
    return std::u16string(buf, buf + std::strlen(buf));
}

bool parseLcid(std::u16string_view name, LCID* out) {
    // Eight hex digits fill 32 bits, so the limit keeps the sum below from overflowing. The empty
    // name, which is a key's default value, is refused too.
    if (name.empty() || name.size() > 8) return false;
    LCID v = 0;
    for (char16_t c : name) {
        int d = c >= u'0' && c <= u'9'   ? c - u'0'
                : c >= u'a' && c <= u'f' ? c - u'a' + 10
                : c >= u'A' && c <= u'F' ? c - u'A' + 10
                                         : -1;
        if (d < 0) return false;
        // For "409" the value goes 4, 64, 1033, which is 0x409.
        v = v * 16 + LCID(d);
    }
    *out = v;
    return true;
}

// ---- IEnumGUID over a snapshot ----

class GuidEnum final : public CUnknownImpl<GuidEnum, IEnumGUID> {
public:
    // The position never passes the end of the items, and Skip relies on this when it subtracts.
    // Clone passes the current position so that the copy continues from the same place.
    explicit GuidEnum(std::vector<GUID> items, size_t pos = 0)
        : m_items(std::move(items)), m_pos(pos) {}

    // The count is cleared before the arguments are checked, so a refused call still reports zero
    // items.
    HRESULT Next(ULONG celt, GUID* rgelt, ULONG* fetched) noexcept override {
        if (fetched) *fetched = 0;
        if (!rgelt || (celt > 1 && !fetched)) return E_INVALIDARG;
        ULONG n = 0;
        while (n < celt && m_pos < m_items.size()) rgelt[n++] = m_items[m_pos++];
        if (fetched) *fetched = n;
        // With three items left, a request for five copies three and returns S_FALSE. A request
        // for zero returns S_OK.
        return n == celt ? S_OK : S_FALSE;
    }
    HRESULT Skip(ULONG celt) noexcept override {
        size_t left = m_items.size() - m_pos;
        // Skipping more than is left stops at the end and returns S_FALSE.
        m_pos += std::min<size_t>(celt, left);
        return celt <= left ? S_OK : S_FALSE;
    }
    HRESULT Reset() noexcept override {
        m_pos = 0;
        return S_OK;
    }
    HRESULT Clone(IEnumGUID** ppenum) noexcept override {
        if (!ppenum) return E_POINTER;
        *ppenum = nullptr;
        // Copying the items can throw, and an exception leaving a noexcept method would end the
        // process. The caller's pointer stays null in that case.
        try {
            *ppenum = new GuidEnum(m_items, m_pos);
        } catch (...) {
            return E_OUTOFMEMORY;
        }
        return S_OK;
    }

private:
    std::vector<GUID> m_items;
    size_t m_pos;
};

// Needs a non-null ppenum and must run inside guard, since the allocation may throw. An empty list
// still yields an enumerator and S_OK.
HRESULT handOut(std::vector<GUID> items, IEnumGUID** ppenum) {
    *ppenum = new GuidEnum(std::move(items));
    return S_OK;
}

// ---- the manager ----

class CategoriesManager final
    : public CUnknownImpl<CategoriesManager, ICatRegister, ICatInformation> {
public:
    // ICatRegister

    HRESULT RegisterCategories(ULONG count, CATEGORYINFO info[]) noexcept override {
        if (count && !info) return E_INVALIDARG;
        try {
            for (ULONG i = 0; i < count; ++i) {
                // The description field is fixed-size: never read past it.
                const OLECHAR* d = info[i].szDescription;
                size_t len = 0;
                while (len < 127 && d[len]) ++len;
                // Each language is a separate value under the category's key, so registering the
                // same category and LCID again replaces the description. Entries written before a
                // failure stay.
                if (!RegWriteString(HKEY_CLASSES_ROOT, categoryKey(info[i].catid),
                                    lcidName(info[i].lcid), std::u16string_view(d, len)))
                    return E_FAIL;
            }
        } catch (...) {
            return E_OUTOFMEMORY;
        }
        return S_OK;
    }

    HRESULT UnRegisterCategories(ULONG count, CATID catids[]) noexcept override {
        if (count && !catids) return E_INVALIDARG;
        try {
            for (ULONG i = 0; i < count; ++i) {
                // Removes the category's key with its descriptions in every language. Class lists
                // that name the category are not touched, and a category that is already gone
                // counts as success.
                LSTATUS rc = RegDeleteTree(HKEY_CLASSES_ROOT, categoryKey(catids[i]).c_str());
                if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) return E_FAIL;
            }
        } catch (...) {
            return E_OUTOFMEMORY;
        }
        return S_OK;
    }

    HRESULT RegisterClassImplCategories(REFCLSID clsid, ULONG count,
                                        CATID catids[]) noexcept override {
        return guard([&] { return addClassCategories(clsid, kImplemented, count, catids); });
    }
    HRESULT UnRegisterClassImplCategories(REFCLSID clsid, ULONG count,
                                          CATID catids[]) noexcept override {
        return guard([&] { return removeClassCategories(clsid, kImplemented, count, catids); });
    }
    HRESULT RegisterClassReqCategories(REFCLSID clsid, ULONG count,
                                       CATID catids[]) noexcept override {
        return guard([&] { return addClassCategories(clsid, kRequired, count, catids); });
    }
    HRESULT UnRegisterClassReqCategories(REFCLSID clsid, ULONG count,
                                         CATID catids[]) noexcept override {
        return guard([&] { return removeClassCategories(clsid, kRequired, count, catids); });
    }

    // ICatInformation

    HRESULT EnumCategories(LCID, IEnumCATEGORYINFO** ppenum) noexcept override {
        // Cleared even though the call is refused, so the caller is not left with an uninitialised
        // pointer.
        if (ppenum) *ppenum = nullptr;
        return E_NOTIMPL;
    }

    HRESULT GetCategoryDesc(REFCATID catid, LCID lcid, LPOLESTR* desc) noexcept override {
        if (!desc) return E_INVALIDARG;
        *desc = nullptr;
        return guard([&]() -> HRESULT {
            std::u16string path = categoryKey(catid);
            HKEY k;
            if (RegOpenKeyEx(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS)
                return CAT_E_CATIDNOEXIST;
            // These keep value names as stored, not parsed numbers, because the text is later read
            // by name and "0409" parses to the same LCID as "409".
            std::u16string exact, samePrimary;
            OLECHAR name[16];
            for (DWORD i = 0;; ++i) {
                DWORD cch = 16;
                LSTATUS rc = RegEnumValue(k, i, name, &cch, nullptr, nullptr, nullptr, nullptr);
                if (rc == ERROR_MORE_DATA) continue;  // too long to be an LCID
                if (rc != ERROR_SUCCESS) break;
                LCID v;
                if (!parseLcid(std::u16string_view(name, cch), &v)) continue;
                if (v == lcid && exact.empty()) exact.assign(name, cch);
                // The low ten bits of an LCID are its primary language: 0x409 and 0x809 both give
                // 9, so a request for 0x809 can be answered by the 0x409 text. The first such
                // value is kept.
                if ((v & 0x3FF) == (lcid & 0x3FF) && samePrimary.empty())
                    samePrimary.assign(name, cch);
            }
            RegCloseKey(k);
            // The choice waits until all values have been seen, so an exact match wins wherever it
            // stands in the enumeration.
            const std::u16string& pick = exact.empty() ? samePrimary : exact;
            std::u16string text;
            if (pick.empty() || !RegReadString(HKEY_CLASSES_ROOT, path, pick, &text))
                return CAT_E_NODESCRIPTION;
            auto* p = static_cast<LPOLESTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(OLECHAR)));
            if (!p) return E_OUTOFMEMORY;
            // The extra character copies the terminating NUL. The caller's pointer is set only
            // after the copy is complete.
            std::memcpy(p, text.c_str(), (text.size() + 1) * sizeof(OLECHAR));
            *desc = p;
            return S_OK;
        });
    }

    HRESULT EnumClassesOfCategories(ULONG cImpl, const CATID rgImpl[], ULONG cReq,
                                    const CATID rgReq[], IEnumGUID** ppenum) noexcept override {
        if (!ppenum) return E_INVALIDARG;
        *ppenum = nullptr;
        if (HRESULT hr = checkQuery(cImpl, rgImpl, cReq, rgReq); FAILED(hr)) return hr;
        return guard([&] {
            std::vector<GUID> found;
            // Every query walks all registered classes and reads both lists of each, so its cost
            // grows with the number of classes, not of matches.
            for (const std::u16string& name : subkeys(u"CLSID")) {
                GUID clsid;
                if (!GuidFromString(name, &clsid)) continue;
                // Uses the name as enumerated instead of formatting the GUID again, so the lists
                // are read from the very key that was found.
                std::u16string key = u"CLSID\\" + name;
                if (matches(guidSubkeys(key + kImplemented), guidSubkeys(key + kRequired), cImpl,
                            rgImpl, cReq, rgReq))
                    found.push_back(clsid);
            }
            return handOut(std::move(found), ppenum);
        });
    }

    HRESULT IsClassOfCategories(REFCLSID clsid, ULONG cImpl, const CATID rgImpl[], ULONG cReq,
                                const CATID rgReq[]) noexcept override {
        if (HRESULT hr = checkQuery(cImpl, rgImpl, cReq, rgReq); FAILED(hr)) return hr;
        // The class need not be registered: its lists then read as empty. It fails any test for
        // implemented categories, but gives S_OK when cImpl is ULONG(-1).
        return guard([&] {
            std::u16string key = classKey(clsid);
            return matches(guidSubkeys(key + kImplemented), guidSubkeys(key + kRequired), cImpl,
                           rgImpl, cReq, rgReq)
                       ? S_OK
                       : S_FALSE;
        });
    }

    HRESULT EnumImplCategoriesOfClass(REFCLSID clsid, IEnumGUID** ppenum) noexcept override {
        if (!ppenum) return E_INVALIDARG;
        *ppenum = nullptr;
        return guard([&] { return handOut(guidSubkeys(classKey(clsid) + kImplemented), ppenum); });
    }

    HRESULT EnumReqCategoriesOfClass(REFCLSID clsid, IEnumGUID** ppenum) noexcept override {
        if (!ppenum) return E_INVALIDARG;
        *ppenum = nullptr;
        return guard([&] { return handOut(guidSubkeys(classKey(clsid) + kRequired), ppenum); });
    }

private:
    // Exceptions stop at the interface.
    template <class F>
    static HRESULT guard(F&& f) noexcept {
        // The interface methods are noexcept, so whatever the body throws has to be turned into an
        // HRESULT here.
        try {
            return f();
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        } catch (...) {
            return E_UNEXPECTED;
        }
    }
};

HRESULT CreateCategoriesManager(REFIID riid, void** ppv) noexcept {
    auto* m = new (std::nothrow) CategoriesManager;
    if (!m) return E_OUTOFMEMORY;
    HRESULT hr = m->QueryInterface(riid, ppv);
    // Drops the creation reference. After a successful QueryInterface the caller's reference keeps
    // the manager alive; after a failed one this call destroys it.
    static_cast<ICatRegister*>(m)->Release();
    return hr;
}

// The manager's class object: one static instance, never deleted.
CStaticClassFactory<&CreateCategoriesManager> g_factory;

}  // namespace

HRESULT CategoriesGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) noexcept {
    if (!ppv) return E_INVALIDARG;
    *ppv = nullptr;
    // The output is cleared before this check, so a refused CLSID leaves the caller with null.
    if (clsid != CLSID_StdComponentCategoriesMgr) return CLASS_E_CLASSNOTAVAILABLE;
    return g_factory.QueryInterface(riid, ppv);
}
