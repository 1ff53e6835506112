// GUID text form, order, the standard IIDs and CoCreateGuid.
#include "platform/com/Unknown.h"

#include <gtest/gtest.h>

#include <set>

namespace {

// Checks that GUIDs print, parse, compare and get created as their text form and the version 4
// layout demand. kSample serves throughout as the reference value: it is formatted, parsed back,
// used to show that a failed parse leaves its output alone, and handed out by a replacement
// generator. That replacement stays in force until it is reset with null, so the test that
// installs it also removes it.
const GUID kSample =
    ORDL_GUID(0x9D280542, 0xF97D, 0x4C27, 0xAC, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD);

TEST(Guid, FormatsBracedUpperCase) {
    // The last two groups both come from Data4: its first two bytes print as AC01 and the other
    // six as 23456789ABCD.
    EXPECT_EQ(GuidToStringA(kSample), "{9D280542-F97D-4C27-AC01-23456789ABCD}");
    EXPECT_EQ(GuidToString(kSample), u"{9D280542-F97D-4C27-AC01-23456789ABCD}");
    EXPECT_EQ(GuidToStringA(GUID_NULL), "{00000000-0000-0000-0000-000000000000}");
    EXPECT_EQ(GuidToStringA(IID_IDispatch), "{00020400-0000-0000-C000-000000000046}");
    EXPECT_EQ(GuidToStringA(IID_IPersistPropertyBag), "{37D84F60-42CB-11CE-8135-00AA004BB851}");
}

TEST(Guid, ParsesEitherCaseAndRefusesAnythingElse) {
    GUID g{};
    ASSERT_TRUE(GuidFromStringA("{9d280542-f97d-4c27-ac01-23456789abcd}", &g));
    EXPECT_EQ(g, kSample);
    ASSERT_TRUE(GuidFromString(u"{9D280542-F97D-4C27-AC01-23456789ABCD}", &g));
    EXPECT_EQ(g, kSample);
    // Several entries keep the correct length of 38 characters, so a length check is not enough:
    // dashes, braces and digits must each be in place. The one with a plus sign would pass a
    // number parser that accepts a leading sign.
    const char* bad[] = {
        "9D280542-F97D-4C27-AC01-23456789ABCD",     // no braces
        "{9D280542-F97D-4C27-AC01-23456789ABCD",    // no closing brace
        "{9D280542-F97D-4C27-AC0123456789ABCD0}",   // dash moved
        "{9D280542-F97D-4C27-AC01-23456789ABCG}",   // not hex
        "{9D280542-F97D-4C27-AC01-23456789ABCD}x",  // trailing text
        "{9D280542F97D-4C27-AC01-23456789ABCD-}",  "{+D280542-F97D-4C27-AC01-23456789ABCD}", "",
    };
    for (const char* text : bad) {
        GUID out = kSample;
        EXPECT_FALSE(GuidFromStringA(text, &out)) << text;
        EXPECT_EQ(out, kSample) << text;  // untouched
    }
    EXPECT_FALSE(GuidFromStringA("{9D280542-F97D-4C27-AC01-23456789ABCD}", nullptr));
}

TEST(Guid, StandardIdsHaveTheirValues) {
    // These values are fixed by COM, and interface lookup compares them whole, so one wrong digit
    // would make an interface unreachable.
    const struct {
        const IID* iid;
        const char* text;
    } ids[] = {
        {&IID_IUnknown, "{00000000-0000-0000-C000-000000000046}"},
        {&IID_IClassFactory, "{00000001-0000-0000-C000-000000000046}"},
        {&IID_IDispatch, "{00020400-0000-0000-C000-000000000046}"},
        {&IID_ITypeInfo, "{00020401-0000-0000-C000-000000000046}"},
        {&IID_IEnumVARIANT, "{00020404-0000-0000-C000-000000000046}"},
        {&IID_IPersist, "{0000010C-0000-0000-C000-000000000046}"},
        {&IID_IPersistPropertyBag, "{37D84F60-42CB-11CE-8135-00AA004BB851}"},
        {&IID_IPropertyBag, "{55272A00-42CB-11CE-8135-00AA004BB851}"},
        {&IID_IErrorLog, "{3127CA40-446E-11CE-8135-00AA004BB851}"},
        {&IID_NULL, "{00000000-0000-0000-0000-000000000000}"},
    };
    for (const auto& id : ids) EXPECT_EQ(GuidToStringA(*id.iid), id.text);
}

TEST(Guid, OrderFollowsTheTextForm) {
    // Each entry raises a group further left than the one before, and that must outweigh
    // everything to its right. The last pair also needs Data1 compared as unsigned: read as
    // signed, FFFFFFFF would be -1 and sort below 1.
    const char* sorted[] = {
        "{00000000-0000-0000-0000-000000000000}", "{00000000-0000-0000-0000-000000000001}",
        "{00000000-0000-0000-0100-000000000000}", "{00000000-0000-0001-0000-000000000000}",
        "{00000000-0001-0000-0000-000000000000}", "{00000001-0000-0000-0000-000000000000}",
        "{FFFFFFFF-0000-0000-0000-000000000000}",
    };
    for (size_t i = 0; i + 1 < std::size(sorted); ++i) {
        GUID a, b;
        ASSERT_TRUE(GuidFromStringA(sorted[i], &a));
        ASSERT_TRUE(GuidFromStringA(sorted[i + 1], &b));
        EXPECT_TRUE(a < b) << sorted[i];
        EXPECT_FALSE(b < a) << sorted[i];
        // The order must be strict, as sorted containers require: no value is less than itself.
        EXPECT_FALSE(a < a);
        EXPECT_NE(a, b);
    }
}

TEST(Guid, CreatedGuidsAreRandomVersionFour) {
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        GUID g;
        ASSERT_EQ(CoCreateGuid(&g), S_OK);
        // The top four bits of Data3 hold the version, 4 for random GUIDs. The next check masks
        // the top two bits of Data4[0], which must be binary 10, the standard variant.
        EXPECT_EQ(g.Data3 >> 12, 4);
        EXPECT_EQ(g.Data4[0] & 0xC0, 0x80);
        seen.insert(GuidToStringA(g));
    }
    EXPECT_EQ(seen.size(), 64u);
    EXPECT_EQ(CoCreateGuid(nullptr), E_POINTER);
}

TEST(Guid, TestSourceReplacesTheRandomOne) {
    SetGuidSourceForTest([] { return kSample; });
    GUID g{};
    ASSERT_EQ(CoCreateGuid(&g), S_OK);
    EXPECT_EQ(g, kSample);
    // Null brings the random generator back; otherwise later callers in the same process would
    // keep getting kSample.
    SetGuidSourceForTest(nullptr);
    ASSERT_EQ(CoCreateGuid(&g), S_OK);
    EXPECT_NE(g, kSample);
}

}  // namespace
