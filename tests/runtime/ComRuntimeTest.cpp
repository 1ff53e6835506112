// Object creation: registered class objects, shared objects named in the
// registry, the trusted-folder rule, ProgIDs and user type names.
#include "platform/com/Categories.h"
#include "platform/com/ComRuntime.h"
#include "platform/com/Registry.h"
#include "tests/runtime/RuntimeFixture.h"
#include "tests/runtime/TestPluginIds.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// TestFactory gives this id to the objects it makes, so GetClassID can show which factory an
// object came from.
const CLSID kLocalClass =
    ORDL_GUID(0x30D64577, 0x4EAB, 0x4321, 0xBC, 0xD7, 0x46, 0xA8, 0xCF, 0x47, 0xB5, 0x7D);
const CLSID kOtherClass =
    ORDL_GUID(0x0A1B2C3D, 0x1111, 0x2222, 0x33, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66);

// A class factory of the program's own making; counts what it made.
class TestFactory final : public IClassFactory {
public:
    // Clears the result when it refuses, so the caller is not left with a stale pointer.
    HRESULT QueryInterface(REFIID riid, void** ppv) noexcept override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IClassFactory) {
            *ppv = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() noexcept override { return ++refs; }
    ULONG Release() noexcept override { return --refs; }  // lives on the test's stack
    // Counts the call even if the requested interface is then refused. The new object starts with
    // the factory's reference: QueryInterface adds one for the caller, and Release drops the
    // first, which frees the object when the query failed.
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) noexcept override {
        ++created;
        auto* o = new CountedObject(kLocalClass);
        HRESULT hr = o->QueryInterface(riid, ppv);
        o->Release();
        return hr;
    }
    HRESULT LockServer(BOOL) noexcept override { return S_OK; }

    // The 1 is the test's own reference, so 2 means that the runtime holds the factory and 1 that
    // it has let go.
    ULONG refs = 1;
    int created = 0;
};

// Cuts each character to a byte, which is enough for the ASCII texts shown in failure messages.
std::string Narrow(std::u16string_view s) { return std::string(s.begin(), s.end()); }

using RegisteredClassTest = RuntimeTest;

TEST_F(RegisteredClassTest, CreatesThroughRegisteredFactoryUntilRevoked) {
    TestFactory f;
    DWORD cookie = 0;
    ASSERT_EQ(
        CoRegisterClassObject(kLocalClass, &f, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie),
        S_OK);
    // A cookie of 0 would not differ from the start value, nor from the "none" used by
    // SelfRevokingFactory.
    EXPECT_NE(cookie, 0u);
    EXPECT_EQ(f.refs, 2u);  // the runtime holds its own reference

    for (int i = 0; i < 2; ++i) {
        IPersist* p = nullptr;
        ASSERT_EQ(CoCreateInstance(kLocalClass, nullptr, CLSCTX_INPROC_SERVER, IID_IPersist,
                                   reinterpret_cast<void**>(&p)),
                  S_OK);
        CLSID id;
        p->GetClassID(&id);
        EXPECT_EQ(id, kLocalClass);
        p->Release();
    }
    EXPECT_EQ(f.created, 2);
    EXPECT_EQ(f.refs, 2u);  // CoCreateInstance released the factory again

    // Starts as a bad pointer on purpose: only a runtime that clears the result on failure passes
    // the check below.
    IUnknown* u = reinterpret_cast<IUnknown*>(1);
    EXPECT_EQ(CoCreateInstance(kLocalClass, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                               reinterpret_cast<void**>(&u)),
              E_NOINTERFACE);
    EXPECT_EQ(u, nullptr);
    void* cf = reinterpret_cast<void*>(1);
    EXPECT_EQ(CoGetClassObject(kLocalClass, CLSCTX_INPROC_SERVER, nullptr, IID_IDispatch, &cf),
              E_NOINTERFACE);
    EXPECT_EQ(cf, nullptr);
    // With nowhere to put the object the call is refused outright.
    EXPECT_EQ(CoCreateInstance(kLocalClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, nullptr),
              E_POINTER);

    // Revoking gives back the runtime's reference, from 2 to 1, and uses up the cookie, so a
    // second revoke is a bad argument.
    EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
    EXPECT_EQ(f.refs, 1u);
    EXPECT_EQ(CoRevokeClassObject(cookie), E_INVALIDARG);
    EXPECT_EQ(CoCreateInstance(kLocalClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&u)),
              REGDB_E_CLASSNOTREG);
}

TEST_F(RegisteredClassTest, ContextsAndUseFlagsDecideWhoIsServed) {
    // The contexts must share a bit for a class object to be served. CLSCTX_SERVER includes the
    // in-process bit, so it finds the in-process registration. Only the multiple-use flag extends
    // a local server to in-process requests.
    struct Case {
        DWORD registered;
        DWORD flags;
        DWORD requested;
        bool served;
    } cases[] = {
        // The automation root registers as a multiple-use local server and is
        // created in process as well.
        {CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, CLSCTX_INPROC_SERVER, true},
        {CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, CLSCTX_LOCAL_SERVER, true},
        {CLSCTX_LOCAL_SERVER, REGCLS_MULTI_SEPARATE, CLSCTX_INPROC_SERVER, false},
        {CLSCTX_LOCAL_SERVER, REGCLS_SINGLEUSE, CLSCTX_INPROC_SERVER, false},
        {CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, CLSCTX_LOCAL_SERVER, false},
        {CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, CLSCTX_SERVER, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "registered " << c.registered << " flags " << c.flags
                                        << " requested " << c.requested);
        // A new factory for each case. It lives on the stack, so it has to be revoked before the
        // round ends or the runtime would keep a pointer to a dead object.
        TestFactory f;
        DWORD cookie;
        ASSERT_EQ(CoRegisterClassObject(kLocalClass, &f, c.registered, c.flags, &cookie), S_OK);
        IUnknown* u = nullptr;
        HRESULT hr = CoCreateInstance(kLocalClass, nullptr, c.requested, IID_IUnknown,
                                      reinterpret_cast<void**>(&u));
        // The class has no server in the registry, so a class object that does not match ends as
        // "not registered".
        EXPECT_EQ(hr, c.served ? S_OK : REGDB_E_CLASSNOTREG);
        SafeRelease(u);
        CoRevokeClassObject(cookie);
    }
}

TEST_F(RegisteredClassTest, SingleUseObjectIsHandedOutOnce) {
    TestFactory f;
    DWORD cookie;
    ASSERT_EQ(
        CoRegisterClassObject(kLocalClass, &f, CLSCTX_INPROC_SERVER, REGCLS_SINGLEUSE, &cookie),
        S_OK);
    IClassFactory* cf = nullptr;
    // Fetching the class object is enough to use it up; no instance has to be made.
    EXPECT_EQ(CoGetClassObject(kLocalClass, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                               reinterpret_cast<void**>(&cf)),
              S_OK);
    SafeRelease(cf);
    EXPECT_EQ(CoGetClassObject(kLocalClass, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                               reinterpret_cast<void**>(&cf)),
              REGDB_E_CLASSNOTREG);
    // The registration still exists after it was handed out, so its cookie can be revoked and the
    // runtime's reference comes back.
    EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
    EXPECT_EQ(f.refs, 1u);
}

// A class object whose last Release revokes another registration: the runtime
// must not hold its table locked while it releases.
class SelfRevokingFactory final : public IClassFactory {
public:
    // Offers no interface at all; this test only registers and revokes the object.
    HRESULT QueryInterface(REFIID, void** ppv) noexcept override {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() noexcept override { return ++refs; }
    ULONG Release() noexcept override {
        // The count falls from 2 to 1 when the runtime lets go, and that is when the other
        // registration is revoked. The cookie is cleared before the call, so a nested Release
        // cannot revoke it twice.
        if (--refs == 1 && other) revokeResult = CoRevokeClassObject(std::exchange(other, 0));
        return refs;
    }
    HRESULT CreateInstance(IUnknown*, REFIID, void**) noexcept override { return E_FAIL; }
    HRESULT LockServer(BOOL) noexcept override { return S_OK; }

    ULONG refs = 1;
    DWORD other = 0;
    // Starts as a failure, so S_OK at the end proves that the nested revoke took place and
    // succeeded.
    HRESULT revokeResult = E_FAIL;
};

TEST_F(RegisteredClassTest, RevokeReleasesOutsideTheTableLock) {
    SelfRevokingFactory a;
    TestFactory b;
    DWORD ca, cb;
    ASSERT_EQ(CoRegisterClassObject(kLocalClass, &a, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &ca),
              S_OK);
    ASSERT_EQ(CoRegisterClassObject(kOtherClass, &b, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cb),
              S_OK);
    // Set only now, because the second cookie does not exist until both objects are registered.
    a.other = cb;
    // The runtime releases a, whose Release calls back into the runtime to revoke b. Were the
    // table still locked with a plain mutex, this would hang rather than fail.
    EXPECT_EQ(CoRevokeClassObject(ca), S_OK);
    EXPECT_EQ(a.revokeResult, S_OK);
    EXPECT_EQ(b.refs, 1u);
}

using PluginLoadTest = RuntimeTest;

TEST_F(PluginLoadTest, CreatesFromRegisteredSharedObjectAndKeepsItLoaded) {
    // Once it has made an object the library stays loaded to the end of the process, so a shared
    // file would disturb the tests that check for an unloaded one.
    const std::string plugin = PrivatePluginCopy();
    ASSERT_FALSE(IsLoaded(plugin));
    ASSERT_EQ(CallServerRegistration(plugin.c_str(), TRUE), S_OK);
    EXPECT_FALSE(IsLoaded(plugin)) << "the registration call unloads it again";

    std::u16string server;
    // The plug-in writes its server entry itself during registration; this is the path that the
    // creation below goes by.
    ASSERT_TRUE(RegReadString(HKEY_CLASSES_ROOT,
                              u"CLSID\\" + GuidToString(kTestPointClsid) + u"\\InprocServer32", u"",
                              &server));

    IPersist* p = nullptr;
    ASSERT_EQ(CoCreateInstance(kTestPointClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IPersist,
                               reinterpret_cast<void**>(&p)),
              S_OK);
    CLSID id = GUID_NULL;
    EXPECT_EQ(p->GetClassID(&id), S_OK);
    EXPECT_EQ(id, kTestPointClsid);
    EXPECT_TRUE(IsLoaded(plugin));

    // An object of it is alive: an explicit free keeps it.
    CoFreeUnusedLibraries();
    EXPECT_TRUE(IsLoaded(plugin));
    p->Release();
    EXPECT_TRUE(IsLoaded(plugin)) << "its library stays after the last object";

    // What the plug-in's factory says reaches the caller unchanged.
    CountedObject outer;
    IUnknown* u = nullptr;
    // Refused by the plug-in's factory and not by the runtime, so the codes here and below show
    // that failures are passed through.
    EXPECT_EQ(CoCreateInstance(kTestPointClsid, &outer, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&u)),
              CLASS_E_NOAGGREGATION);
    EXPECT_EQ(CoCreateInstance(kTestPointClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                               reinterpret_cast<void**>(&u)),
              E_NOINTERFACE);

    // Once it handed out an object it stays for the rest of the process,
    // even when asked to free.
    CoFreeUnusedLibraries();
    EXPECT_TRUE(IsLoaded(plugin));

    // A local-server request never loads a shared object.
    EXPECT_EQ(CoCreateInstance(kTestPointClsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&u)),
              REGDB_E_CLASSNOTREG);
}

TEST_F(PluginLoadTest, RegisteredClassObjectComesBeforeTheRegistry) {
    ASSERT_EQ(CallServerRegistration(kPluginPath.c_str(), TRUE), S_OK);
    TestFactory f;
    DWORD cookie;
    // Both ways to the class now exist, the registry entry and the class object, and the creation
    // must choose the second.
    ASSERT_EQ(CoRegisterClassObject(kTestPointClsid, &f, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                    &cookie),
              S_OK);
    IUnknown* u = nullptr;
    EXPECT_EQ(CoCreateInstance(kTestPointClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&u)),
              S_OK);
    SafeRelease(u);
    EXPECT_EQ(f.created, 1);
    // Uses the shared plug-in file itself, so no test in this process may leave it loaded; those
    // that create objects work on copies.
    EXPECT_FALSE(IsLoaded(kPluginPath));
    CoRevokeClassObject(cookie);
}

TEST_F(PluginLoadTest, LibraryThatDoesNotServeTheClassIsNotKept) {
    // Points a class at a plug-in that does not know it: the library loads, its factory lookup
    // refuses, and it must be unloaded again because no object came from it.
    RegisterServerPath(kOtherClass, kPluginPath);
    IUnknown* u = reinterpret_cast<IUnknown*>(1);
    EXPECT_EQ(CoCreateInstance(kOtherClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&u)),
              CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(u, nullptr);
    EXPECT_FALSE(IsLoaded(kPluginPath));
}

TEST_F(PluginLoadTest, SharedObjectWithoutTheExportsGivesErrorInDll) {
    // The module loads as a shared object but lacks the entry points the runtime looks for, which
    // is a different error from a file that is not found.
    RegisterServerPath(kOtherClass, kBareModulePath);
    IUnknown* u = nullptr;
    EXPECT_EQ(CoCreateInstance(kOtherClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&u)),
              CO_E_ERRORINDLL);
    // Registering and unregistering go through exports as well, so both report the same failure.
    EXPECT_EQ(CallServerRegistration(kBareModulePath.c_str(), TRUE), CO_E_ERRORINDLL);
    EXPECT_EQ(CallServerRegistration(kBareModulePath.c_str(), FALSE), CO_E_ERRORINDLL);
    EXPECT_FALSE(IsLoaded(kBareModulePath));
}

TEST_F(PluginLoadTest, UnregisteredClassIsNotRegistered) {
    IUnknown* u = nullptr;
    EXPECT_EQ(CoCreateInstance(kOtherClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&u)),
              REGDB_E_CLASSNOTREG);
    // A class key without a server is not a creatable class either.
    ASSERT_TRUE(RegWriteString(HKEY_CLASSES_ROOT, u"CLSID\\" + GuidToString(kOtherClass), u"",
                               u"Some class"));
    EXPECT_EQ(CoCreateInstance(kOtherClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&u)),
              REGDB_E_CLASSNOTREG);
}

// Shared objects come only from trusted folders, whatever the registry says.
TEST_F(PluginLoadTest, RefusesSharedObjectsOutsideTrustedFolders) {
    fs::path trustedDir = m_temp / "program";
    fs::path otherDir = m_temp / "elsewhere";
    fs::create_directories(trustedDir / "sub");
    fs::create_directories(otherDir);
    // The same plug-in is copied to each place, so a refusal can only come from where the file
    // lies and not from what is in it.
    fs::copy_file(kPluginPath, trustedDir / "good.so");
    fs::copy_file(kPluginPath, otherDir / "plugin.so");
    fs::copy_file(kPluginPath, trustedDir / "sub" / "plugin.so");
    // The link sits in the trusted folder while its target does not, so the check has to follow
    // the link to the real file.
    fs::create_symlink(otherDir / "plugin.so", trustedDir / "link.so");
    SetTrustedLibraryFolders({trustedDir.string(), (m_temp / "no such folder").string()});
    // The folder that does not exist is dropped from the list, which leaves one.
    ASSERT_EQ(TrustedLibraryFolders().size(), 1u);

    // A path is accepted only if the file it finally leads to lies directly in a trusted folder.
    // The dot-dot path begins with that folder's name but resolves to the other one, so comparing
    // the start of the text would not do.
    struct Case {
        const char* what;
        std::string path;
    } refused[] = {
        {"another folder", (otherDir / "plugin.so").string()},
        {"a subfolder", (trustedDir / "sub" / "plugin.so").string()},
        {"a link out of the folder", (trustedDir / "link.so").string()},
        {"a dot-dot path", (trustedDir / ".." / "elsewhere" / "plugin.so").string()},
        {"a relative path", "plugin.so"},
        {"a missing file", (trustedDir / "missing.so").string()},
        {"the folder itself", trustedDir.string()},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.what);
        // Writes the path over that of the case before, as all of them use the same class.
        RegisterServerPath(kTestPointClsid, c.path);
        IUnknown* u = nullptr;
        EXPECT_EQ(CoCreateInstance(kTestPointClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                   reinterpret_cast<void**>(&u)),
                  CO_E_DLLNOTFOUND);
        EXPECT_EQ(u, nullptr);
        // Registration loads the library too, so it has to keep to the same rule as creation.
        EXPECT_EQ(CallServerRegistration(c.path.c_str(), TRUE), CO_E_DLLNOTFOUND);
    }
    // The refusal must come before the load, since loading alone would already run the library's
    // start-up code.
    EXPECT_FALSE(IsLoaded((otherDir / "plugin.so").string()));
    EXPECT_FALSE(IsLoaded((trustedDir / "sub" / "plugin.so").string()));

    // The same file in the trusted folder loads.
    RegisterServerPath(kTestPointClsid, (trustedDir / "good.so").string());
    IUnknown* u = nullptr;
    EXPECT_EQ(CoCreateInstance(kTestPointClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&u)),
              S_OK);
    SafeRelease(u);
    CoFreeUnusedLibraries();
    EXPECT_TRUE(IsLoaded((trustedDir / "good.so").string()));
}

using ProgIdTest = RuntimeTest;

TEST_F(ProgIdTest, RoundTripsAfterPluginRegistration) {
    ASSERT_EQ(CallServerRegistration(kPluginPath.c_str(), TRUE), S_OK);

    // Cleared before each lookup, so an id left by the previous call cannot pass for a result.
    CLSID id = GUID_NULL;
    EXPECT_EQ(CLSIDFromProgID(kTestPointProgId, &id), S_OK);
    EXPECT_EQ(id, kTestPointClsid);
    id = GUID_NULL;
    // CLSIDFromString takes a ProgID as well as the text of a GUID.
    EXPECT_EQ(CLSIDFromString(kTestPointProgId, &id), S_OK);
    EXPECT_EQ(id, kTestPointClsid);

    LPOLESTR text = nullptr;
    ASSERT_EQ(ProgIDFromCLSID(kTestPointClsid, &text), S_OK);
    EXPECT_EQ(std::u16string(text), kTestPointProgId);
    // The text was allocated for the caller, who has to free it each time before the pointer is
    // used again.
    CoTaskMemFree(text);

    // The host takes the short user type as the plug-in's type name.
    ASSERT_EQ(OleRegGetUserType(kTestPointClsid, USERCLASSTYPE_SHORT, &text), S_OK);
    EXPECT_EQ(std::u16string(text), kTestPointProgId);
    CoTaskMemFree(text);

    // Text and back again must give the same id, in the same form that GuidToString writes.
    ASSERT_EQ(StringFromCLSID(kTestPointClsid, &text), S_OK);
    id = GUID_NULL;
    EXPECT_EQ(CLSIDFromString(text, &id), S_OK);
    EXPECT_EQ(id, kTestPointClsid);
    EXPECT_EQ(std::u16string(text), GuidToString(kTestPointClsid));
    CoTaskMemFree(text);
}

TEST_F(ProgIdTest, BadNamesAndTexts) {
    // A ProgID whose CLSID text is not a GUID, and one that would walk into
    // a subkey.
    ASSERT_TRUE(RegWriteString(HKEY_CLASSES_ROOT, u"Broken.Class\\CLSID", u"", u"{not a guid}"));
    ASSERT_TRUE(
        RegWriteString(HKEY_CLASSES_ROOT, u"Outer\\Inner\\CLSID", u"", GuidToString(kOtherClass)));
    // The two functions differ only in the last case: GUID text is no ProgID, but CLSIDFromString
    // reads it, in lower case too. The case before it is one digit short and fails in both.
    struct Case {
        const char16_t* text;
        HRESULT progId;  // CLSIDFromProgID
        HRESULT string;  // CLSIDFromString
    } cases[] = {
        {u"No.Such.Class", CO_E_CLASSSTRING, CO_E_CLASSSTRING},
        {u"", CO_E_CLASSSTRING, CO_E_CLASSSTRING},
        {u"Broken.Class", CO_E_CLASSSTRING, CO_E_CLASSSTRING},
        {u"Outer\\Inner", CO_E_CLASSSTRING, CO_E_CLASSSTRING},
        {u"{5B3C2A41-7D10-4E6F-9A21-3C550E8D417}", CO_E_CLASSSTRING, CO_E_CLASSSTRING},
        {u"{5b3c2a41-7d10-4e6f-9a21-3c550e8d417a}", CO_E_CLASSSTRING, S_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << Narrow(c.text));
        // Starts as another class, so a match below must have been written by the call.
        CLSID id = kOtherClass;
        EXPECT_EQ(CLSIDFromProgID(c.text, &id), c.progId);
        EXPECT_EQ(CLSIDFromString(c.text, &id), c.string);
        if (c.string == S_OK) {
            EXPECT_EQ(id, kTestPointClsid);
        }
    }
    CLSID id = kOtherClass;
    // A null text is not an error here but stands for the null id.
    EXPECT_EQ(CLSIDFromString(nullptr, &id), S_OK);
    EXPECT_EQ(id, GUID_NULL);

    // Starts as a bad pointer to show that the failing call clears it.
    LPOLESTR text = reinterpret_cast<LPOLESTR>(1);
    EXPECT_EQ(ProgIDFromCLSID(kOtherClass, &text), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(text, nullptr);

    OLECHAR buf[39];
    // The text has 38 characters with its braces and needs a 39th place for the terminator. A
    // buffer that is too small gives 0; otherwise the count includes the terminator.
    EXPECT_EQ(StringFromGUID2(kTestPointClsid, buf, 38), 0);
    EXPECT_EQ(StringFromGUID2(kTestPointClsid, buf, 39), 39);
    EXPECT_EQ(std::u16string(buf), u"{5B3C2A41-7D10-4E6F-9A21-3C550E8D417A}");
}

TEST_F(ProgIdTest, UserTypeForms) {
    const std::u16string key = u"CLSID\\" + GuidToString(kOtherClass);
    // The short form looks in AuxUserType\2 first and falls back to the name on the class key.
    // With no name there, the default value of the ProgID's own key is used. "No.Name" has no such
    // key, so a class that exists but has no name gives a read error, not "not registered".
    struct Case {
        const char* what;
        std::vector<std::pair<std::u16string, std::u16string>> entries;  // key suffix, default
        DWORD form;
        HRESULT hr;
        std::u16string name;
    } cases[] = {
        {"full name", {{u"", u"Full Name"}}, USERCLASSTYPE_FULL, S_OK, u"Full Name"},
        {"short falls back to full",
         {{u"", u"Full Name"}},
         USERCLASSTYPE_SHORT,
         S_OK,
         u"Full Name"},
        {"short from AuxUserType",
         {{u"", u"Full Name"}, {u"\\AuxUserType\\2", u"Short"}},
         USERCLASSTYPE_SHORT,
         S_OK,
         u"Short"},
        {"full ignores AuxUserType",
         {{u"", u"Full Name"}, {u"\\AuxUserType\\2", u"Short"}},
         USERCLASSTYPE_FULL,
         S_OK,
         u"Full Name"},
        {"app name falls back to full",
         {{u"", u"Full Name"}, {u"\\AuxUserType\\2", u"Short"}},
         USERCLASSTYPE_APPNAME,
         S_OK,
         u"Full Name"},
        {"name from the ProgID's key",
         {{u"\\ProgID", u"Some.Prog"}},
         USERCLASSTYPE_FULL,
         S_OK,
         u"From ProgID"},
        {"class key without a name",
         {{u"\\ProgID", u"No.Name"}},
         USERCLASSTYPE_FULL,
         REGDB_E_READREGDB,
         u""},
        {"unknown class", {}, USERCLASSTYPE_FULL, REGDB_E_CLASSNOTREG, u""},
        {"bad form", {{u"", u"Full Name"}}, 7, E_INVALIDARG, u""},
    };
    // Written once outside the class key, so it outlasts the deletion at the start of each round.
    ASSERT_TRUE(RegWriteString(HKEY_CLASSES_ROOT, u"Some.Prog", u"", u"From ProgID"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes what the previous case wrote. The "unknown class" case depends on it, as it
        // writes nothing and needs the key to be absent.
        RegDeleteTree(HKEY_CLASSES_ROOT, key.c_str());
        for (const auto& [suffix, value] : c.entries)
            ASSERT_TRUE(RegWriteString(HKEY_CLASSES_ROOT, key + suffix, u"", value));
        LPOLESTR text = nullptr;
        EXPECT_EQ(OleRegGetUserType(kOtherClass, c.form, &text), c.hr);
        // A failed call leaves the text null, which compares equal to the empty name in the table.
        EXPECT_EQ(text ? std::u16string(text) : std::u16string(), c.name);
        CoTaskMemFree(text);
    }
}

}  // namespace
