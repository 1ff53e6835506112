// The component categories manager: registration kept in HKEY_CLASSES_ROOT,
// the class query rule and the CLSID enumerator.
#include "platform/com/Categories.h"
#include "platform/com/ComRuntime.h"
#include "platform/com/Registry.h"
#include "tests/runtime/RuntimeFixture.h"
#include "tests/runtime/TestPluginIds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Makes test ids that differ in the first field only, so sorting them follows n and the expected
// lists can be written in that order.
GUID G(uint32_t n) { return ORDL_GUID(n, 0x1234, 0x5678, 0x9A, 0xBC, 0, 0, 0, 0, 0, 0x01); }

class CategoriesTest : public RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        // The registering interface comes from the runtime and the query interface from the same
        // object, so what one writes the other must see at once.
        ASSERT_EQ(CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_ICatRegister, reinterpret_cast<void**>(&m_reg)),
                  S_OK);
        ASSERT_EQ(m_reg->QueryInterface(IID_ICatInformation, reinterpret_cast<void**>(&m_info)),
                  S_OK);
    }
    void TearDown() override {
        // Both interfaces are released before the base fixture takes the runtime down.
        SafeRelease(m_info);
        SafeRelease(m_reg);
        RuntimeTest::TearDown();
    }

    // The classes EnumClassesOfCategories gives, sorted.
    std::vector<GUID> Classes(ULONG cImpl, const CATID* impl, ULONG cReq, const CATID* req) {
        // Walks the enumerator to its end and releases it. The result is sorted because the order
        // of enumeration is not part of what is tested. A count of ULONG(-1) leaves that side of
        // the query unrestricted.
        IEnumGUID* e = nullptr;
        HRESULT hr = m_info->EnumClassesOfCategories(cImpl, impl, cReq, req, &e);
        EXPECT_EQ(hr, S_OK);
        std::vector<GUID> out;
        if (FAILED(hr)) return out;
        // The count may be null here because a single element is asked for.
        GUID g;
        while (e->Next(1, &g, nullptr) == S_OK) out.push_back(g);
        e->Release();
        std::sort(out.begin(), out.end());
        return out;
    }

    ICatRegister* m_reg = nullptr;
    ICatInformation* m_info = nullptr;
};

TEST_F(CategoriesTest, PluginRegistrationIsListedAndUnregistrationRemovesOnlyTheCategory) {
    const CATID cat = kTestCategory;
    // Creating the class below leaves its library loaded, so the test works on a copy of its own.
    const std::string plugin = PrivatePluginCopy();
    ASSERT_EQ(CallServerRegistration(plugin.c_str(), TRUE), S_OK);
    EXPECT_EQ(Classes(1, &cat, ULONG(-1), nullptr), std::vector<GUID>{kTestPointClsid});
    EXPECT_EQ(m_info->IsClassOfCategories(kTestPointClsid, 1, &cat, ULONG(-1), nullptr), S_OK);

    ASSERT_EQ(CallServerRegistration(plugin.c_str(), FALSE), S_OK);
    EXPECT_TRUE(Classes(1, &cat, ULONG(-1), nullptr).empty());
    // Not belonging to the category is the answer S_FALSE, not an error.
    EXPECT_EQ(m_info->IsClassOfCategories(kTestPointClsid, 1, &cat, ULONG(-1), nullptr), S_FALSE);
    HKEY k;
    std::u16string key = u"CLSID\\" + GuidToString(kTestPointClsid);
    // The whole subkey must be gone, not just the one category in it. The open fails, so there is
    // no key to close.
    EXPECT_EQ(RegOpenKeyEx(HKEY_CLASSES_ROOT, (key + u"\\Implemented Categories").c_str(), 0,
                           KEY_READ, &k),
              ERROR_FILE_NOT_FOUND);
    // The class itself stays creatable by its CLSID.
    IUnknown* u = nullptr;
    EXPECT_EQ(CoCreateInstance(kTestPointClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&u)),
              S_OK);
    SafeRelease(u);
}

TEST_F(CategoriesTest, QueryRuleOverImplementedAndRequiredCategories) {
    const CATID X = G(0x100), Y = G(0x200), R = G(0x300);
    const CLSID A = G(1), B = G(2), C = G(3), D = G(4);
    CATID x[] = {X}, xy[] = {X, Y}, y[] = {Y}, r[] = {R};
    ASSERT_EQ(m_reg->RegisterClassImplCategories(A, 1, x), S_OK);
    ASSERT_EQ(m_reg->RegisterClassImplCategories(B, 2, xy), S_OK);
    ASSERT_EQ(m_reg->RegisterClassReqCategories(B, 1, r), S_OK);
    ASSERT_EQ(m_reg->RegisterClassImplCategories(C, 1, y), S_OK);
    // D gets a bare class key: it has no categories, yet it counts as a class when no implemented
    // category is asked for.
    ASSERT_TRUE(RegWriteString(HKEY_CLASSES_ROOT, u"CLSID\\" + GuidToString(D), u"", u"D"));
    // Keys under CLSID that are not class ids are passed over.
    ASSERT_TRUE(RegWriteString(HKEY_CLASSES_ROOT,
                               u"CLSID\\not a guid\\Implemented Categories\\" + GuidToString(X),
                               u"", u""));

    const ULONG any = ULONG(-1);
    // A class passes if it implements at least one of the listed categories and requires none
    // outside the second list. B implements X but requires R, so it drops out when nothing may be
    // required and returns when R is allowed. Requiring R is not implementing it, so the last case
    // is empty.
    struct Case {
        const char* what;
        ULONG cImpl;
        const CATID* impl;
        ULONG cReq;
        const CATID* req;
        std::vector<GUID> expected;
    } cases[] = {
        {"implements X", 1, x, any, nullptr, {A, B}},
        {"implements X or Y", 2, xy, any, nullptr, {A, B, C}},
        {"X, requiring nothing", 1, x, 0, nullptr, {A}},
        {"X, requiring at most R", 1, x, 1, r, {A, B}},
        {"any class requiring nothing", any, nullptr, 0, nullptr, {A, C, D}},
        {"implements R", 1, r, any, nullptr, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Classes(c.cImpl, c.impl, c.cReq, c.req), c.expected);
        // Puts the same question for each class alone, so the single query and the enumeration
        // must agree.
        for (const CLSID& cls : {A, B, C, D}) {
            bool in = std::find(c.expected.begin(), c.expected.end(), cls) != c.expected.end();
            EXPECT_EQ(m_info->IsClassOfCategories(cls, c.cImpl, c.impl, c.cReq, c.req),
                      in ? S_OK : S_FALSE);
        }
    }
    IEnumGUID* e = nullptr;
    // A count of 0 is not the same as no restriction, and a count without an array is refused too.
    EXPECT_EQ(m_info->EnumClassesOfCategories(0, x, any, nullptr, &e), E_INVALIDARG);
    EXPECT_EQ(m_info->EnumClassesOfCategories(1, nullptr, any, nullptr, &e), E_INVALIDARG);

    // Unregistering one category keeps the other; the last one takes the list.
    CATID justX[] = {X};
    ASSERT_EQ(m_reg->UnRegisterClassImplCategories(B, 1, justX), S_OK);
    EXPECT_EQ(m_info->IsClassOfCategories(B, 1, y, any, nullptr), S_OK);
    ASSERT_EQ(m_reg->UnRegisterClassImplCategories(B, 1, y), S_OK);
    ASSERT_EQ(m_reg->UnRegisterClassImplCategories(B, 1, y), S_OK) << "absent is not an error";
    HKEY k;
    std::u16string bKey = u"CLSID\\" + GuidToString(B);
    EXPECT_EQ(RegOpenKeyEx(HKEY_CLASSES_ROOT, (bKey + u"\\Implemented Categories").c_str(), 0,
                           KEY_READ, &k),
              ERROR_FILE_NOT_FOUND);
    // Removing the implemented categories must leave the required ones alone; this open succeeds,
    // so the key is closed.
    ASSERT_EQ(
        RegOpenKeyEx(HKEY_CLASSES_ROOT, (bKey + u"\\Required Categories").c_str(), 0, KEY_READ, &k),
        ERROR_SUCCESS);
    RegCloseKey(k);
}

TEST_F(CategoriesTest, DescriptionsByLocale) {
    const CATID cat = G(0x500);
    // The empty braces fill the descriptions with zeros, so the texts copied in below are
    // terminated without further work.
    CATEGORYINFO infos[2] = {{cat, 0x409, {}}, {cat, 0x407, {}}};
    std::u16string en = u"Orrindale Points", de = u"Punkte";
    std::copy(en.begin(), en.end(), infos[0].szDescription);
    std::copy(de.begin(), de.end(), infos[1].szDescription);
    ASSERT_EQ(m_reg->RegisterCategories(2, infos), S_OK);

    // Kept as the registry keeps it: one value per locale, named in hex.
    std::u16string stored;
    ASSERT_TRUE(RegReadString(HKEY_CLASSES_ROOT, u"Component Categories\\" + GuidToString(cat),
                              u"409", &stored));
    EXPECT_EQ(stored, en);

    // An exact locale comes first, then one of the same primary language, held in the low ten
    // bits: 0x809 and 0x409 both give 9. 0x40C gives 0x0C, which matches neither description. A
    // category that is not registered has an error of its own.
    struct Case {
        CATID catid;
        LCID lcid;
        HRESULT hr;
        std::u16string text;
    } cases[] = {
        {cat, 0x409, S_OK, en},
        {cat, 0x407, S_OK, de},
        {cat, 0x809, S_OK, en},  // English (UK): same primary language
        {cat, 0x40C, CAT_E_NODESCRIPTION, u""},
        {G(0x501), 0x409, CAT_E_CATIDNOEXIST, u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.lcid);
        // Starts as null so that a failed call compares as an empty text; CoTaskMemFree accepts
        // null.
        LPOLESTR text = nullptr;
        EXPECT_EQ(m_info->GetCategoryDesc(c.catid, c.lcid, &text), c.hr);
        EXPECT_EQ(text ? std::u16string(text) : std::u16string(), c.text);
        CoTaskMemFree(text);
    }

    // A description that fills the field without a NUL is cut, never overread.
    CATEGORYINFO full{G(0x502), 0x409, {}};
    std::fill(std::begin(full.szDescription), std::end(full.szDescription), u'x');
    ASSERT_EQ(m_reg->RegisterCategories(1, &full), S_OK);
    LPOLESTR text = nullptr;
    ASSERT_EQ(m_info->GetCategoryDesc(G(0x502), 0x409, &text), S_OK);
    // The field holds 128 characters, of which the last must make room for the terminator: 127
    // remain.
    EXPECT_EQ(std::u16string(text), std::u16string(127, u'x'));
    CoTaskMemFree(text);

    CATID gone[] = {cat};
    ASSERT_EQ(m_reg->UnRegisterCategories(1, gone), S_OK);
    // The category itself is gone, so the answer is not the one for a missing description.
    EXPECT_EQ(m_info->GetCategoryDesc(cat, 0x409, &text), CAT_E_CATIDNOEXIST);
}

TEST_F(CategoriesTest, EnumeratorNextSkipResetClone) {
    const CATID X = G(0x100);
    CATID x[] = {X};
    for (uint32_t i = 1; i <= 3; ++i)
        ASSERT_EQ(m_reg->RegisterClassImplCategories(G(i), 1, x), S_OK);
    IEnumGUID* e = nullptr;
    ASSERT_EQ(m_info->EnumClassesOfCategories(1, x, ULONG(-1), nullptr, &e), S_OK);

    GUID got[4];
    // An unlikely start value, so the count seen afterwards must have been written by the call.
    ULONG n = 99;
    // Without a count the caller could not tell how many of several elements arrived. The refused
    // call must not move the position either, as the next one still gets the first two.
    EXPECT_EQ(e->Next(2, got, nullptr), E_INVALIDARG);
    EXPECT_EQ(e->Next(2, got, &n), S_OK);
    EXPECT_EQ(n, 2u);
    IEnumGUID* copy = nullptr;
    // Cloned after two of three elements, so the copy has just the last one ahead of it.
    ASSERT_EQ(e->Clone(&copy), S_OK);
    // Four are asked for and one is left: S_FALSE marks the short answer and the count says how
    // many came.
    EXPECT_EQ(e->Next(4, got + 2, &n), S_FALSE);
    EXPECT_EQ(n, 1u);
    std::vector<GUID> all(got, got + 3);
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all, (std::vector<GUID>{G(1), G(2), G(3)}));

    // The clone kept the position it was made at, apart from the original.
    GUID third;
    EXPECT_EQ(copy->Next(1, &third, nullptr), S_OK);
    EXPECT_EQ(third, got[2]);
    EXPECT_EQ(copy->Next(1, &third, &n), S_FALSE);
    EXPECT_EQ(n, 0u);
    copy->Release();

    EXPECT_EQ(e->Reset(), S_OK);
    // Skipping two from the start leads to the third element, the same one that Next gave before.
    EXPECT_EQ(e->Skip(2), S_OK);
    EXPECT_EQ(e->Next(1, &third, nullptr), S_OK);
    EXPECT_EQ(third, got[2]);
    EXPECT_EQ(e->Reset(), S_OK);
    // Skipping past the end reports S_FALSE and leaves the enumerator at its end, so the next call
    // gives nothing.
    EXPECT_EQ(e->Skip(5), S_FALSE);
    EXPECT_EQ(e->Next(1, &third, nullptr), S_FALSE);
    e->Release();
}

TEST_F(CategoriesTest, ManagerAnswersItsInterfacesAndRefusesAggregation) {
    IUnknown* u = nullptr;
    ASSERT_EQ(m_reg->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&u)), S_OK);
    IUnknown* u2 = nullptr;
    ASSERT_EQ(m_info->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&u2)), S_OK);
    // COM compares objects by their IUnknown pointer, so both interfaces must lead to the same
    // one.
    EXPECT_EQ(u, u2) << "one identity for both interfaces";
    u->Release();
    u2->Release();
    // A non-null outer object asks for aggregation, which this class must turn down.
    CountedObject outer;
    EXPECT_EQ(CoCreateInstance(CLSID_StdComponentCategoriesMgr, &outer, CLSCTX_INPROC_SERVER,
                               IID_IUnknown, reinterpret_cast<void**>(&u)),
              CLASS_E_NOAGGREGATION);
}

}  // namespace
