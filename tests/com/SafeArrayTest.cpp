// SAFEARRAY bounds, storage order, element ownership, overflow and redim.
#include "TestValues.h"

#include <cstring>
#include <functional>
#include <memory>

using namespace testvals;

namespace {

// Exercises SAFEARRAY creation, indexing, element access, copying, locking and resizing, using
// reference counts and BSTR pointers to show who owns each element. Most tests keep the array in
// an Array, whose deleter expects S_OK, so one left locked at the end of its scope fails the test.
// The COM objects used as elements only count their references and never delete themselves; they
// can live on the stack and be inspected after the array is gone. The last test lets such an
// object call back into the array or VARIANT that is releasing it.
struct Destroy {
    void operator()(SAFEARRAY* p) const { EXPECT_EQ(SafeArrayDestroy(p), S_OK); }
};
using Array = std::unique_ptr<SAFEARRAY, Destroy>;

struct Counted : IUnknown {
    // The initial reference belongs to the test, so the count must be back at 1 once the arrays
    // have dropped theirs.
    ULONG refs = 1;
    HRESULT QueryInterface(REFIID, void** ppv) noexcept override {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() noexcept override { return ++refs; }
    ULONG Release() noexcept override { return --refs; }
};

// A 3 x 4 array with bounds (1 To 3, -2 To 1).
Array make3x4(VARTYPE vt) {
    // Each bound is an element count followed by a lower bound, leftmost dimension first. {4, -2}
    // therefore ends at -2 + 4 - 1 = 1.
    SAFEARRAYBOUND b[2] = {{3, 1}, {4, -2}};
    return Array(SafeArrayCreate(vt, 2, b));
}

TEST(SafeArray, BoundsAreKeptRightmostFirst) {
    Array a = make3x4(VT_I4);
    ASSERT_TRUE(a);
    EXPECT_EQ(SafeArrayGetDim(a.get()), 2u);
    EXPECT_EQ(SafeArrayGetElemsize(a.get()), 4u);
    LONG lo, hi;
    // These calls number dimensions from 1, left to right, the reverse of the order in rgsabound.
    // In a two-dimensional array 0 and 3 are therefore both bad indexes.
    ASSERT_EQ(SafeArrayGetLBound(a.get(), 1, &lo), S_OK);
    ASSERT_EQ(SafeArrayGetUBound(a.get(), 1, &hi), S_OK);
    EXPECT_EQ(lo, 1);
    EXPECT_EQ(hi, 3);
    ASSERT_EQ(SafeArrayGetLBound(a.get(), 2, &lo), S_OK);
    ASSERT_EQ(SafeArrayGetUBound(a.get(), 2, &hi), S_OK);
    EXPECT_EQ(lo, -2);
    EXPECT_EQ(hi, 1);
    EXPECT_EQ(a->rgsabound[0].cElements, 4u);  // rightmost dimension first
    EXPECT_EQ(a->rgsabound[1].cElements, 3u);
    EXPECT_EQ(SafeArrayGetLBound(a.get(), 0, &lo), DISP_E_BADINDEX);
    EXPECT_EQ(SafeArrayGetUBound(a.get(), 3, &hi), DISP_E_BADINDEX);
    VARTYPE vt;
    ASSERT_EQ(SafeArrayGetVartype(a.get(), &vt), S_OK);
    EXPECT_EQ(vt, VT_I4);
}

TEST(SafeArray, LeftmostIndexVariesFastest) {
    Array a = make3x4(VT_I4);
    void* base;
    ASSERT_EQ(SafeArrayAccessData(a.get(), &base), S_OK);
    struct Case {
        LONG i, j;
        ptrdiff_t element;
    };
    // The element number is (i - 1) + 3 * (j + 2): (1, -1) gives 0 + 3 = 3, and (3, 1) gives 2 + 9
    // = 11, the last of the twelve.
    const Case cases[] = {{1, -2, 0}, {2, -2, 1}, {3, -2, 2}, {1, -1, 3}, {3, 1, 11}};
    for (const Case& c : cases) {
        LONG idx[2] = {c.i, c.j};
        void* p;
        ASSERT_EQ(SafeArrayPtrOfIndex(a.get(), idx, &p), S_OK);
        EXPECT_EQ(static_cast<char*>(p) - static_cast<char*>(base), c.element * 4)
            << c.i << "," << c.j;
    }
    // The first four miss a bound by one on each side. The extreme values would overflow if the
    // lower bound were subtracted in 32 bits, as in INT32_MAX - (-2), and might then appear to be
    // in range.
    const LONG outside[][2] = {{0, -2}, {4, -2}, {1, -3}, {1, 2}, {INT32_MIN, 0}, {1, INT32_MAX}};
    for (const auto& idx : outside) {
        void* p = nullptr;
        EXPECT_EQ(SafeArrayPtrOfIndex(a.get(), idx, &p), DISP_E_BADINDEX);
        LONG v;
        EXPECT_EQ(SafeArrayGetElement(a.get(), idx, &v), DISP_E_BADINDEX);
        EXPECT_EQ(SafeArrayPutElement(a.get(), idx, &v), DISP_E_BADINDEX);
    }
    // Access holds a lock on the array, and without this call the deleter would get
    // DISP_E_ARRAYISLOCKED instead of S_OK.
    ASSERT_EQ(SafeArrayUnaccessData(a.get()), S_OK);
}

TEST(SafeArray, SizesThatOverflowAreRefused) {
    // 65536 x 65536 VARIANTs: 2^32 elements of 24 bytes.
    SAFEARRAYBOUND big[2] = {{0x10000, 0}, {0x10000, 0}};
    EXPECT_EQ(SafeArrayCreate(VT_VARIANT, 2, big), nullptr);
    // The element count alone overflows 64 bits.
    SAFEARRAYBOUND huge[3] = {{0xFFFFFFFF, 0}, {0xFFFFFFFF, 0}, {0xFFFFFFFF, 0}};
    EXPECT_EQ(SafeArrayCreate(VT_UI1, 3, huge), nullptr);
    // 0x20000000 elements of 8 bytes make 2^32 bytes, one more than a 32-bit size can hold.
    EXPECT_EQ(SafeArrayCreateVector(VT_R8, 0, 0x20000000), nullptr);
    // An upper bound that does not fit in a LONG.
    EXPECT_EQ(SafeArrayCreateVector(VT_I4, INT32_MAX, 2), nullptr);
    // An array needs at least one dimension and an element type with a size, so zero dimensions
    // and VT_EMPTY are both refused.
    EXPECT_EQ(SafeArrayCreate(VT_I4, 0, big), nullptr);
    EXPECT_EQ(SafeArrayCreateVector(VT_EMPTY, 0, 1), nullptr);
    // Zero elements in one dimension is an empty array, not a failure.
    SAFEARRAYBOUND empty[2] = {{0, 0}, {5, 0}};
    Array e(SafeArrayCreate(VT_I4, 2, empty));
    ASSERT_TRUE(e);
    LONG idx[2] = {0, 0};
    void* p;
    // With no elements in the first dimension, even index 0 is outside, although the second
    // dimension has five.
    EXPECT_EQ(SafeArrayPtrOfIndex(e.get(), idx, &p), DISP_E_BADINDEX);

    Array a(SafeArrayCreateVector(VT_I4, 0, 4));
    SAFEARRAYBOUND grow{0xFFFFFFFF, INT32_MIN};  // 16 GiB of LONGs
    EXPECT_EQ(SafeArrayRedim(a.get(), &grow), E_OUTOFMEMORY);
    // A failed resize must leave the old bounds in force, here 0 to 3.
    LONG hi;
    ASSERT_EQ(SafeArrayGetUBound(a.get(), 1, &hi), S_OK);
    EXPECT_EQ(hi, 3);
}

TEST(SafeArray, FlagsFollowTheElementType) {
    const struct {
        VARTYPE vt;
        USHORT flag;
        ULONG size;
    } cases[] = {
        {VT_BSTR, FADF_BSTR, sizeof(BSTR)},
        {VT_UNKNOWN, FADF_UNKNOWN, sizeof(void*)},
        {VT_DISPATCH, FADF_DISPATCH, sizeof(void*)},
        {VT_VARIANT, FADF_VARIANT, sizeof(VARIANT)},
        {VT_BOOL, 0, 2},
        {VT_CY, 0, 8},
    };
    for (const auto& c : cases) {
        Array a(SafeArrayCreateVector(c.vt, 0, 1));
        ASSERT_TRUE(a);
        // The mask picks out the flags that say how elements are owned and released. VT_BOOL and
        // VT_CY are plain data and carry none of them.
        EXPECT_EQ(a->fFeatures & (FADF_BSTR | FADF_UNKNOWN | FADF_DISPATCH | FADF_VARIANT), c.flag);
        EXPECT_TRUE(a->fFeatures & FADF_HAVEVARTYPE);
        EXPECT_EQ(a->cbElements, c.size);
    }
}

TEST(SafeArray, ElementsAreCopiedInAndOut) {
    Array a(SafeArrayCreateVector(VT_BSTR, 0, 2));
    LONG i = 1;
    BSTR s = SysAllocString(u"first");
    // For a BSTR element the string itself is passed, not a pointer to the variable that holds it.
    // Interface pointers go in the same way, while a VARIANT is passed by address.
    ASSERT_EQ(SafeArrayPutElement(a.get(), &i, s), S_OK);
    // The array holds its own copy: changing ours leaves it alone.
    s[0] = u'F';
    BSTR got = nullptr;
    ASSERT_EQ(SafeArrayGetElement(a.get(), &i, &got), S_OK);
    EXPECT_EQ(BstrToU16(got), u"first");
    EXPECT_NE(got, s);
    SysFreeString(got);
    ASSERT_EQ(SafeArrayPutElement(a.get(), &i, s), S_OK);  // replaces and frees the old copy
    SysFreeString(s);
    // Putting null is valid: the stored copy is freed and the slot becomes a null BSTR.
    ASSERT_EQ(SafeArrayPutElement(a.get(), &i, nullptr), S_OK);

    Array v(SafeArrayCreateVector(VT_VARIANT, 0, 1));
    LONG z = 0;
    Var text;
    make(Str(u"inside"), &text);
    ASSERT_EQ(SafeArrayPutElement(v.get(), &z, &text), S_OK);
    Var out;
    ASSERT_EQ(SafeArrayGetElement(v.get(), &z, &out), S_OK);
    EXPECT_EQ(BstrToU16(out.bstrVal), u"inside");
    // Reading a VARIANT element copies its string too, so out and the array can each be cleared
    // independently.
    EXPECT_NE(out.bstrVal, text.bstrVal);

    Counted obj;
    {
        Array u(SafeArrayCreateVector(VT_UNKNOWN, 0, 2));
        ASSERT_EQ(SafeArrayPutElement(u.get(), &z, &obj), S_OK);
        // One reference is the test's and one the array's. The read below adds a third for the
        // caller, who must release it.
        EXPECT_EQ(obj.refs, 2u);
        IUnknown* back = nullptr;
        ASSERT_EQ(SafeArrayGetElement(u.get(), &z, &back), S_OK);
        EXPECT_EQ(back, &obj);
        EXPECT_EQ(obj.refs, 3u);
        back->Release();
        Array copy;
        SAFEARRAY* c = nullptr;
        ASSERT_EQ(SafeArrayCopy(u.get(), &c), S_OK);
        copy.reset(c);
        // After back was released the count stood at 2; the copied array adds its own reference,
        // making 3. Both arrays end with this block.
        EXPECT_EQ(obj.refs, 3u);
    }
    EXPECT_EQ(obj.refs, 1u);  // destroy released every element
}

TEST(SafeArray, CopyIsDeep) {
    Array a = make3x4(VT_VARIANT);
    // This is the last element in storage, number 11, so the copy has to reach the end of the
    // data.
    LONG idx[2] = {3, 1};
    Var text;
    make(Str(u"corner"), &text);
    ASSERT_EQ(SafeArrayPutElement(a.get(), idx, &text), S_OK);
    SAFEARRAY* c = nullptr;
    ASSERT_EQ(SafeArrayCopy(a.get(), &c), S_OK);
    Array copy(c);
    LONG lo;
    ASSERT_EQ(SafeArrayGetLBound(copy.get(), 2, &lo), S_OK);
    EXPECT_EQ(lo, -2);
    void* pa;
    void* pc;
    ASSERT_EQ(SafeArrayPtrOfIndex(a.get(), idx, &pa), S_OK);
    ASSERT_EQ(SafeArrayPtrOfIndex(copy.get(), idx, &pc), S_OK);
    EXPECT_NE(static_cast<VARIANT*>(pa)->bstrVal, static_cast<VARIANT*>(pc)->bstrVal);
    EXPECT_EQ(BstrToU16(static_cast<VARIANT*>(pc)->bstrVal), u"corner");
    // A non-null marker shows that copying a null array succeeds and actually writes null to the
    // output.
    SAFEARRAY* none = reinterpret_cast<SAFEARRAY*>(1);
    EXPECT_EQ(SafeArrayCopy(nullptr, &none), S_OK);
    EXPECT_EQ(none, nullptr);
}

TEST(SafeArray, LockedArraysCannotBeDestroyedOrResized) {
    // Held as a raw pointer because the first destroy is meant to fail, and the array must remain
    // usable afterwards.
    SAFEARRAY* a = SafeArrayCreateVector(VT_I4, 0, 2);
    ASSERT_EQ(SafeArrayLock(a), S_OK);
    EXPECT_EQ(SafeArrayDestroy(a), DISP_E_ARRAYISLOCKED);
    SAFEARRAYBOUND nb{5, 0};
    EXPECT_EQ(SafeArrayRedim(a, &nb), DISP_E_ARRAYISLOCKED);
    ASSERT_EQ(SafeArrayUnlock(a), S_OK);
    // The lock count is already zero, and an unmatched unlock is reported rather than taken below
    // it.
    EXPECT_EQ(SafeArrayUnlock(a), E_UNEXPECTED);
    EXPECT_EQ(SafeArrayDestroy(a), S_OK);
}

TEST(SafeArray, RedimKeepsDataAndReleasesWhatIsCut) {
    // (1 To 3, -2 To 1): the rightmost dimension changes, the data stays put.
    Array a = make3x4(VT_BSTR);
    for (LONG j = -2; j <= 1; ++j)
        for (LONG i = 1; i <= 3; ++i) {
            LONG idx[2] = {i, j};
            // The text encodes the position: 'a', then '0' + i, then '5' + j. Element (2, 1) is
            // "a26" and (3, -2) is "a33", so a value that moved would show.
            std::u16string s = u"a";
            s += char16_t(u'0' + i);
            s += char16_t(u'5' + j);
            BSTR b = SysAllocString(std::u16string_view(s));
            ASSERT_EQ(SafeArrayPutElement(a.get(), idx, b), S_OK);
            SysFreeString(b);
        }
    // Only the rightmost dimension can be resized. As the leftmost index varies fastest, new
    // columns are added at the end and existing elements keep their offsets. Six elements from -2
    // reach up to 3.
    SAFEARRAYBOUND grow{6, -2};
    ASSERT_EQ(SafeArrayRedim(a.get(), &grow), S_OK);
    LONG hi;
    ASSERT_EQ(SafeArrayGetUBound(a.get(), 2, &hi), S_OK);
    EXPECT_EQ(hi, 3);
    LONG keep[2] = {2, 1};
    BSTR got = nullptr;
    ASSERT_EQ(SafeArrayGetElement(a.get(), keep, &got), S_OK);
    EXPECT_EQ(BstrToU16(got), u"a26");
    SysFreeString(got);
    LONG fresh[2] = {3, 3};
    ASSERT_EQ(SafeArrayGetElement(a.get(), fresh, &got), S_OK);
    // Elements gained by growing start zeroed, which for this type means a null BSTR.
    EXPECT_EQ(got, nullptr);
    // Shrinking frees the cut BSTRs (ASan reports a leak otherwise).
    SAFEARRAYBOUND shrink{1, -2};
    ASSERT_EQ(SafeArrayRedim(a.get(), &shrink), S_OK);
    LONG first[2] = {3, -2};
    ASSERT_EQ(SafeArrayGetElement(a.get(), first, &got), S_OK);
    EXPECT_EQ(BstrToU16(got), u"a33");
    SysFreeString(got);
    EXPECT_EQ(SafeArrayGetElement(a.get(), keep, &got), DISP_E_BADINDEX);
    // Shrinking to nothing must leave an array that can still grow again, so both steps are tried
    // in turn.
    SAFEARRAYBOUND none{0, 0};
    ASSERT_EQ(SafeArrayRedim(a.get(), &none), S_OK);
    ASSERT_EQ(SafeArrayRedim(a.get(), &grow), S_OK);
}

}  // namespace

namespace {

// An object whose last release runs code that reaches back into the value
// being cleared (as a script object's terminator may): that code finds the
// value already gone, and nothing is released twice.
struct Reentrant : IUnknown {
    ULONG refs = 1;
    int finals = 0;
    // Runs inside the final Release, while the caller is still in the middle of clearing or
    // resizing.
    std::function<void()> onLast;
    HRESULT QueryInterface(REFIID, void** ppv) noexcept override {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() noexcept override { return ++refs; }
    ULONG Release() noexcept override {
        // The count reaches zero before the callback runs. One release too many would wrap refs to
        // the largest ULONG, which the later checks for zero would catch.
        if (--refs == 0) {
            ++finals;
            if (onLast) onLast();
        }
        return refs;
    }
};

TEST(SafeArray, ReleasingAnElementMayReachTheValueAgain) {
    // A VARIANT holding the object, cleared again from its release.
    {
        Reentrant o;
        VARIANT v;
        v.vt = VT_UNKNOWN;
        // The object's only reference moves into the VARIANT without an AddRef, so clearing it is
        // the final release.
        v.punkVal = &o;
        o.onLast = [&] {
            // The VARIANT has to be marked empty before the object is released; then the nested
            // clear finds nothing left to release.
            EXPECT_EQ(v.vt, VT_EMPTY);
            VariantClear(&v);
        };
        ASSERT_EQ(VariantClear(&v), S_OK);
        EXPECT_EQ(o.finals, 1);
        EXPECT_EQ(o.refs, 0u);
    }
    // A VARIANT holding an array of them, cleared again from each release.
    {
        Reentrant o[3];
        VARIANT v;
        v.vt = VT_ARRAY | VT_VARIANT;
        v.parray = SafeArrayCreateVector(VT_VARIANT, 0, 3);
        // Writing straight into the storage hands over each object's single reference.
        // SafeArrayPutElement would add another, and the clear would not be the last release.
        auto* items = static_cast<VARIANT*>(v.parray->pvData);
        for (int i = 0; i < 3; ++i) {
            items[i].vt = VT_UNKNOWN;
            items[i].punkVal = &o[i];
            o[i].onLast = [&] { VariantClear(&v); };
        }
        ASSERT_EQ(VariantClear(&v), S_OK);
        for (const Reentrant& x : o) {
            EXPECT_EQ(x.finals, 1);
            EXPECT_EQ(x.refs, 0u);
        }
    }
    // Elements cut off by a resize that resize the array again, or clear their own slot.
    for (bool regrow : {true, false}) {
        SCOPED_TRACE(regrow);
        Reentrant o[4];
        SAFEARRAY* a = SafeArrayCreateVector(VT_VARIANT, 0, 4);
        auto* items = static_cast<VARIANT*>(a->pvData);
        for (int i = 0; i < 4; ++i) {
            items[i].vt = VT_UNKNOWN;
            items[i].punkVal = &o[i];
            // i is captured by value because the callback runs after this loop has ended; the
            // array pointer and regrow are still alive then and are taken by reference.
            o[i].onLast = [&, i] {
                if (regrow) {
                    // This resize runs nested inside the one that is cutting elements off, so the
                    // outer call cannot rely on the bounds or data pointer it saw before the
                    // release.
                    SAFEARRAYBOUND big{64, 0};
                    EXPECT_EQ(SafeArrayRedim(a, &big), S_OK);
                } else {
                    LONG at = i;
                    VARIANT empty;
                    VariantInit(&empty);
                    SafeArrayPutElement(a, &at, &empty);
                }
            };
        }
        SAFEARRAYBOUND one{1, 0};
        ASSERT_EQ(SafeArrayRedim(a, &one), S_OK);
        // Starts at 1 because element 0 survives the cut; its object is released only by the
        // destroy at the end.
        for (int i = 1; i < 4; ++i) {
            EXPECT_EQ(o[i].finals, 1);
            EXPECT_EQ(o[i].refs, 0u);
        }
        EXPECT_EQ(o[0].finals, 0);
        // The nested resize has the last word: the outer one must not put its own count of 1 back
        // over the 64.
        EXPECT_EQ(a->rgsabound[0].cElements, regrow ? 64u : 1u);
        // Releasing element 0 runs its callback in the middle of the destroy, and in the regrow
        // case that callback still expects its resize to return S_OK.
        EXPECT_EQ(SafeArrayDestroy(a), S_OK);
        EXPECT_EQ(o[0].finals, 1);
    }
}

}  // namespace
