// Compiled-in type libraries: registration in the registry store and the
// lookups that need it.
#include "TestThing.h"

#include "platform/com/Registry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// Checks that a compiled-in type library can be registered in the registry store and then found
// again by GUID and version. The tests share one description, kLib, which Register() turns into an
// ITypeLib and writes to the store. SetUp gives each test a fresh store folder, so a lookup by
// library GUID succeeds only after that test has called Register(). The last test follows a found
// library down to type information that drives a dispatch call.
constexpr GUID kLibId =
    ORDL_GUID(0x0E5D7A10, 0x6C2B, 0x4F3E, 0x8A, 0x91, 0x22, 0x4B, 0x6D, 0x7E, 0x80, 0x13);
constexpr GUID kUndescribed =
    ORDL_GUID(0x0E5D7A11, 0x6C2B, 0x4F3E, 0x8A, 0x91, 0x22, 0x4B, 0x6D, 0x7E, 0x80, 0x13);

const TypeLibEntry kEntries[] = {
    {u"ITestThing", &IID_ITestThing, true, &ThingTable},
    {u"IUndescribed", &kUndescribed, false, nullptr},
};
// Version 1.2 and locale 0x409; the registry key and attribute checks below repeat these values,
// so change them together.
const TypeLibDesc kLib{u"ORDLTEST", kLibId, 1, 2, 0x409, kEntries, 2};

// Each test gets an empty registry store of its own.
class TypeLibTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the X's in place, so this has to be a writable array.
        char tmpl[] = "/tmp/ordl-typelib-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        m_dir = tmpl;
        setenv("ORDL_REGISTRY_DIR", m_dir.c_str(), 1);
        RegistryResetForTest();
    }
    void TearDown() override {
        // Reset while the folder still exists, then delete it.
        RegistryResetForTest();
        std::filesystem::remove_all(m_dir);
    }
    void Register() {
        ITypeLib* lib = nullptr;
        ASSERT_EQ(LoadCompiledTypeLib(kLib, &lib), S_OK);
        ASSERT_EQ(RegisterTypeLib(lib, u"/opt/ordl/bin/ORDL", nullptr), S_OK);
        lib->Release();
    }

private:
    std::string m_dir;
};

TEST_F(TypeLibTest, AnUnregisteredLibraryIsNotFound) {
    ITypeLib* lib = nullptr;
    ASSERT_EQ(LoadCompiledTypeLib(kLib, &lib), S_OK);  // carried, but not registered
    lib->Release();
    // Starts as a non-null dummy, so the null check below proves that the failed call cleared it.
    ITypeLib* found = reinterpret_cast<ITypeLib*>(1);
    EXPECT_EQ(LoadRegTypeLib(kLibId, 1, 0, 0x409, &found), TYPE_E_LIBNOTREGISTERED);
    EXPECT_EQ(found, nullptr);
}

TEST_F(TypeLibTest, RegistrationWritesTheVersionKey) {
    Register();
    std::u16string key = u"TypeLib\\" + GuidToString(kLibId) + u"\\1.2";
    std::u16string text;
    ASSERT_TRUE(RegReadString(HKEY_CLASSES_ROOT, key, u"", &text));
    EXPECT_EQ(text, u"ORDLTEST");
    // The locale subkey is written in hexadecimal without a prefix: 0x409 gives 409, not 1033.
    ASSERT_TRUE(RegReadString(HKEY_CLASSES_ROOT, key + u"\\409\\linux64", u"", &text));
    EXPECT_EQ(text, u"/opt/ordl/bin/ORDL");
    ASSERT_TRUE(RegReadString(HKEY_CLASSES_ROOT, key + u"\\FLAGS", u"", &text));
    EXPECT_EQ(text, u"0");
}

TEST_F(TypeLibTest, LoadFindsTheRegisteredVersion) {
    Register();
    struct Case {
        WORD major, minor;
        HRESULT hr;
    };
    // With 1.2 registered, the major number must match exactly and the requested minor may be at
    // most 2, so 1.3, 2.0 and 0.0 all fail.
    const Case cases[] = {
        {1, 0, S_OK},  // an older minor version is served by a newer one
        {1, 2, S_OK},
        {1, 3, TYPE_E_LIBNOTREGISTERED},
        {2, 0, TYPE_E_LIBNOTREGISTERED},
        {0, 0, TYPE_E_LIBNOTREGISTERED},
    };
    for (const Case& c : cases) {
        ITypeLib* lib = nullptr;
        EXPECT_EQ(LoadRegTypeLib(kLibId, c.major, c.minor, 0, &lib), c.hr)
            << c.major << "." << c.minor;
        if (lib) lib->Release();
    }
    // This GUID is not registered either, yet the null out pointer decides the result.
    EXPECT_EQ(LoadRegTypeLib(kUndescribed, 1, 0, 0, nullptr), E_INVALIDARG);
}

TEST_F(TypeLibTest, TypeInfoByGuidAndIdentity) {
    Register();
    ITypeLib* lib = nullptr;
    // Asks for 1.0 but receives the registered 1.2, as the attributes below confirm.
    ASSERT_EQ(LoadRegTypeLib(kLibId, 1, 0, 0x409, &lib), S_OK);
    TLIBATTR* la = nullptr;
    ASSERT_EQ(lib->GetLibAttr(&la), S_OK);
    EXPECT_EQ(la->guid, kLibId);
    EXPECT_EQ(la->wMajorVerNum, 1);
    EXPECT_EQ(la->wMinorVerNum, 2);
    EXPECT_EQ(la->lcid, 0x409u);
    lib->ReleaseTLibAttr(la);

    ITypeInfo* ti = nullptr;
    ASSERT_EQ(lib->GetTypeInfoOfGuid(IID_ITestThing, &ti), S_OK);
    TYPEATTR* ta = nullptr;
    ASSERT_EQ(ti->GetTypeAttr(&ta), S_OK);
    EXPECT_EQ(ta->guid, IID_ITestThing);
    EXPECT_EQ(ta->wMajorVerNum, 1);
    ti->ReleaseTypeAttr(ta);

    // The library's type information dispatches like any other.
    Thing thing;
    Args none({});
    Result r;
    ASSERT_EQ(DispInvoke(static_cast<ITestThing*>(&thing), ti, 0, DISPATCH_PROPERTYGET, &none, &r,
                         nullptr, nullptr),
              S_OK);
    EXPECT_EQ(r.Text(), u"hello");
    ti->Release();

    // ti still holds the released pointer, so the null check shows that a failed lookup overwrites
    // it. An entry listed without a table gives the same error as a GUID that is not listed.
    EXPECT_EQ(lib->GetTypeInfoOfGuid(kUndescribed, &ti), TYPE_E_ELEMENTNOTFOUND);
    EXPECT_EQ(ti, nullptr);
    EXPECT_EQ(lib->GetTypeInfoOfGuid(IID_IDispatch, &ti), TYPE_E_ELEMENTNOTFOUND);
    lib->Release();
}

}  // namespace
