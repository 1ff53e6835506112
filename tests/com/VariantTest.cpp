// VARIANT lifetime: copies are deep, clears release.
#include "TestValues.h"

#include <cstring>

using namespace testvals;

namespace {

// Refuses every interface, so a variant can share it only by calling AddRef on the pointer it
// already has. Release never deletes, which lets a test keep the object on the stack and read refs
// at the end.
struct Counted : IUnknown {
    ULONG refs = 1;
    HRESULT QueryInterface(REFIID, void** ppv) noexcept override {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() noexcept override { return ++refs; }
    ULONG Release() noexcept override { return --refs; }
};

TEST(Variant, InitClearsToEmpty) {
    VARIANT v;
    // Fills the variant with junk first, so that VT_EMPTY afterwards can only come from
    // VariantInit.
    std::memset(&v, 0xAB, sizeof v);
    VariantInit(&v);
    EXPECT_EQ(v.vt, VT_EMPTY);
    EXPECT_EQ(VariantClear(&v), S_OK);
}

TEST(Variant, CopyOfTextIsDeepAndKeepsItsLength) {
    Var src, dst;
    src.vt = VT_BSTR;
    // Three bytes are one and a half 16-bit characters. A copy measured in whole characters would
    // keep only 2 of them.
    src.bstrVal = SysAllocStringByteLen("abc", 3);  // odd byte length survives the copy
    ASSERT_EQ(VariantCopy(&dst, &src), S_OK);
    EXPECT_NE(dst.bstrVal, src.bstrVal);
    EXPECT_EQ(SysStringByteLen(dst.bstrVal), 3u);
    // Copying over a value releases the old one (ASan reports a leak otherwise).
    ASSERT_EQ(VariantCopy(&dst, &src), S_OK);
    // Copying onto itself must not free the string before reading it.
    EXPECT_EQ(VariantCopy(&src, &src), S_OK);
    EXPECT_EQ(SysStringByteLen(src.bstrVal), 3u);
}

TEST(Variant, ObjectsAreReferencedNotCopied) {
    Counted obj;
    {
        Var a, b;
        a.vt = VT_UNKNOWN;
        a.punkVal = &obj;
        obj.AddRef();
        ASSERT_EQ(VariantCopy(&b, &a), S_OK);
        EXPECT_EQ(b.punkVal, &obj);
        // One for the test, one for a and one for b. Clearing b brings it to 2, and the end of the
        // block to 1.
        EXPECT_EQ(obj.refs, 3u);
        EXPECT_EQ(VariantClear(&b), S_OK);
        EXPECT_EQ(b.vt, VT_EMPTY);
        EXPECT_EQ(obj.refs, 2u);
    }
    EXPECT_EQ(obj.refs, 1u);
}

TEST(Variant, ArraysAreCopiedWithTheirElements) {
    Var a, b;
    a.vt = VT_ARRAY | VT_BSTR;
    // Lower bound 1 with two elements, so index 2 is the last valid one.
    a.parray = SafeArrayCreateVector(VT_BSTR, 1, 2);
    LONG i = 2;
    BSTR s = SysAllocString(u"two");
    ASSERT_EQ(SafeArrayPutElement(a.parray, &i, s), S_OK);
    // The array stored its own copy of the string, so this one is still the test's to free.
    SysFreeString(s);
    ASSERT_EQ(VariantCopy(&b, &a), S_OK);
    ASSERT_NE(b.parray, a.parray);
    BSTR got = nullptr;
    ASSERT_EQ(SafeArrayGetElement(b.parray, &i, &got), S_OK);
    EXPECT_EQ(BstrToU16(got), u"two");
    SysFreeString(got);
}

TEST(Variant, ClearOfLockedArrayFailsAndKeepsIt) {
    Var a;
    a.vt = VT_ARRAY | VT_I4;
    a.parray = SafeArrayCreateVector(VT_I4, 0, 1);
    ASSERT_EQ(SafeArrayLock(a.parray), S_OK);
    EXPECT_EQ(VariantClear(&a), DISP_E_ARRAYISLOCKED);
    EXPECT_EQ(a.vt, VT_ARRAY | VT_I4);
    // Unlocked again so that the array can be destroyed when the variant is finally cleared.
    ASSERT_EQ(SafeArrayUnlock(a.parray), S_OK);
}

TEST(Variant, ReferencesOwnNothingUntilCopiedInd) {
    BSTR text = SysAllocString(u"by ref");
    Var ref;
    ref.vt = VT_BYREF | VT_BSTR;
    ref.pbstrVal = &text;
    Var shallow;
    ASSERT_EQ(VariantCopy(&shallow, &ref), S_OK);
    EXPECT_EQ(shallow.vt, VT_BYREF | VT_BSTR);
    EXPECT_EQ(shallow.pbstrVal, &text);
    EXPECT_EQ(VariantClear(&shallow), S_OK);  // must not free text

    Var deep;
    ASSERT_EQ(VariantCopyInd(&deep, &ref), S_OK);
    EXPECT_EQ(deep.vt, VT_BSTR);
    EXPECT_NE(deep.bstrVal, text);
    EXPECT_EQ(BstrToU16(deep.bstrVal), u"by ref");

    double d = 2.5;
    Var dref;
    dref.vt = VT_BYREF | VT_R8;
    dref.pdblVal = &d;
    // Source and destination are one variant, so the pointer must be read before the value
    // overwrites it.
    ASSERT_EQ(VariantCopyInd(&dref, &dref), S_OK);  // in place
    EXPECT_EQ(dref.vt, VT_R8);
    EXPECT_EQ(dref.dblVal, 2.5);

    Var inner;
    make(I2(-3), &inner);
    Var vref;
    vref.vt = VT_BYREF | VT_VARIANT;
    vref.pvarVal = &inner;
    Var out;
    ASSERT_EQ(VariantCopyInd(&out, &vref), S_OK);
    EXPECT_EQ(out.vt, VT_I2);
    EXPECT_EQ(out.iVal, -3);
    SysFreeString(text);
}

TEST(Variant, BadTypesAreRefused) {
    Var v, dst;
    // Invalid types are set by hand, so the test ends by restoring VT_EMPTY before v is cleaned
    // up.
    v.vt = 0x0FFF;
    EXPECT_EQ(VariantClear(&v), DISP_E_BADVARTYPE);
    EXPECT_EQ(VariantCopy(&dst, &v), DISP_E_BADVARTYPE);
    v.vt = VT_VARIANT;  // only by reference or in arrays
    EXPECT_EQ(VariantCopy(&dst, &v), DISP_E_BADVARTYPE);
    v.vt = VT_EMPTY;
}

}  // namespace
