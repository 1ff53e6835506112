// The running-object table: strong and weak registrations, lookup and revoke.
#include "platform/com/RunningObjects.h"

#include "tests/runtime/RuntimeFixture.h"

#include <gtest/gtest.h>

#include <utility>

namespace {

// Registers, looks up and revokes objects under this one class id and reads the outcome from
// result codes, cookies and the objects' reference counts. The table outlives a single test, so
// each test has to revoke what it registered; an entry left behind would answer the next test's
// lookup. An object starts with one reference, owned by the test, and any count above that belongs
// to the table or to a pointer that a lookup handed out.
const CLSID kApp =
    ORDL_GUID(0x30D64577, 0x4EAB, 0x4321, 0xBC, 0xD7, 0x46, 0xA8, 0xCF, 0x47, 0xB5, 0x7D);

TEST(RunningObjects, StrongAndWeakRegistrations) {
    struct Case {
        DWORD flags;
        ULONG heldWhileRegistered;  // references the table holds
    } cases[] = {{ACTIVEOBJECT_STRONG, 1}, {ACTIVEOBJECT_WEAK, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        auto* obj = new CountedObject(kApp);
        DWORD cookie = 0;
        ASSERT_EQ(RegisterActiveObject(obj, kApp, c.flags, &cookie), S_OK);
        EXPECT_NE(cookie, 0u);
        // Strong gives 1 + 1 = 2, weak gives 1 + 0 = 1.
        EXPECT_EQ(obj->Refs(), 1 + c.heldWhileRegistered);

        IUnknown* found = nullptr;
        ASSERT_EQ(GetActiveObject(kApp, nullptr, &found), S_OK);
        EXPECT_EQ(found, static_cast<IUnknown*>(obj));
        EXPECT_EQ(obj->Refs(), 2 + c.heldWhileRegistered) << "handed out AddRef'd";
        found->Release();

        EXPECT_EQ(RevokeActiveObject(cookie, nullptr), S_OK);
        EXPECT_EQ(obj->Refs(), 1u);
        EXPECT_EQ(RevokeActiveObject(cookie, nullptr), E_INVALIDARG);
        // Starts non-null so that the check below proves that a failed lookup clears the pointer.
        found = obj;
        EXPECT_EQ(GetActiveObject(kApp, nullptr, &found), MK_E_UNAVAILABLE);
        EXPECT_EQ(found, nullptr);
        obj->Release();
    }
}

TEST(RunningObjects, SecondRegistrationOfAClassWaitsBehindTheFirst) {
    auto* first = new CountedObject(kApp);
    auto* second = new CountedObject(kApp);
    DWORD c1, c2;
    ASSERT_EQ(RegisterActiveObject(first, kApp, ACTIVEOBJECT_STRONG, &c1), S_OK);
    // This is a success code: the second entry is stored and has a cookie of its own that must be
    // revoked too.
    EXPECT_EQ(RegisterActiveObject(second, kApp, ACTIVEOBJECT_STRONG, &c2),
              MK_S_MONIKERALREADYREGISTERED);
    EXPECT_NE(c1, c2);
    IUnknown* found = nullptr;
    ASSERT_EQ(GetActiveObject(kApp, nullptr, &found), S_OK);
    EXPECT_EQ(found, static_cast<IUnknown*>(first));
    found->Release();
    ASSERT_EQ(RevokeActiveObject(c1, nullptr), S_OK);
    ASSERT_EQ(GetActiveObject(kApp, nullptr, &found), S_OK);
    EXPECT_EQ(found, static_cast<IUnknown*>(second));
    found->Release();
    ASSERT_EQ(RevokeActiveObject(c2, nullptr), S_OK);
    first->Release();
    second->Release();
}

// An object whose destructor revokes its other registration, as an owner
// does on its way out: revoking must release outside the table's lock.
class SelfRevoking final : public CountedObject {
public:
    // The cookie is zeroed before the call is made. The result goes to a static because the object
    // is gone when the test reads it.
    ~SelfRevoking() override { revokeResult = RevokeActiveObject(std::exchange(weak, 0), nullptr); }
    DWORD weak = 0;
    // Starts as a failure, so a destructor that never ran shows up in the test.
    static inline HRESULT revokeResult = E_FAIL;
};

TEST(RunningObjects, ObjectMayRevokeFromItsLastRelease) {
    auto* obj = new SelfRevoking;
    DWORD strong;
    ASSERT_EQ(RegisterActiveObject(obj, kApp, ACTIVEOBJECT_WEAK, &obj->weak), S_OK);
    ASSERT_EQ(RegisterActiveObject(obj, kApp, ACTIVEOBJECT_STRONG, &strong),
              MK_S_MONIKERALREADYREGISTERED);
    obj->Release();  // the table's strong reference is the last one
    // The count is 1 at creation, 1 after the weak entry, 2 after the strong one, 1 after the
    // test's release and 0 here, so the destructor and its nested revoke run inside this call.
    EXPECT_EQ(RevokeActiveObject(strong, nullptr), S_OK);
    EXPECT_EQ(SelfRevoking::revokeResult, S_OK);
    IUnknown* found = nullptr;
    EXPECT_EQ(GetActiveObject(kApp, nullptr, &found), MK_E_UNAVAILABLE);
}

TEST(RunningObjects, RejectsBadArguments) {
    CountedObject obj;
    DWORD cookie = 7;
    EXPECT_EQ(RegisterActiveObject(nullptr, kApp, ACTIVEOBJECT_STRONG, &cookie), E_INVALIDARG);
    EXPECT_EQ(cookie, 0u);
    EXPECT_EQ(RegisterActiveObject(&obj, kApp, ACTIVEOBJECT_STRONG, nullptr), E_INVALIDARG);
    EXPECT_EQ(RegisterActiveObject(&obj, kApp, 0x10, &cookie), E_INVALIDARG);
    EXPECT_EQ(obj.Refs(), 1u);
    EXPECT_EQ(GetActiveObject(kApp, nullptr, nullptr), E_INVALIDARG);
    EXPECT_EQ(RevokeActiveObject(0, nullptr), E_INVALIDARG);
}

}  // namespace
