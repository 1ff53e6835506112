// CUnknownImpl: which interfaces QueryInterface answers, with what pointer,
// and that the last Release destroys the object as its own type.
#include "platform/com/UnknownImpl.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

// Three interfaces, so that the second and third sit at other addresses than
// the first and a wrong cast shows as a wrong pointer.
class Trio final : public CUnknownImpl<Trio, IPersist, IErrorLog, IPropertyBag> {
public:
    explicit Trio(int* destroyed) : m_destroyed(destroyed) {}
    ~Trio() { ++*m_destroyed; }

    HRESULT GetClassID(CLSID* clsid) noexcept override {
        *clsid = GUID_NULL;
        return S_OK;
    }
    HRESULT AddError(LPCOLESTR, EXCEPINFO*) noexcept override { return S_OK; }
    HRESULT Read(LPCOLESTR, VARIANT*, IErrorLog*) noexcept override { return E_NOTIMPL; }
    HRESULT Write(LPCOLESTR, VARIANT*) noexcept override { return E_NOTIMPL; }

    ULONG Refs() const { return RefCount(); }

private:
    int* m_destroyed;
    std::string m_heap = std::string(64, 'x');  // leaks, under ASan, if ~Trio is skipped
};

IUnknown* Identity(IUnknown* p) {
    IUnknown* u = nullptr;
    EXPECT_EQ(p->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&u)), S_OK);
    if (u) u->Release();
    return u;
}

struct TrioTest : ::testing::Test {
    void TearDown() override {
        EXPECT_EQ(t->Release(), 0u);
        EXPECT_EQ(destroyed, 1);
    }
    int destroyed = 0;
    Trio* t = new Trio(&destroyed);
};

TEST_F(TrioTest, AnswersIUnknownAndEachListedInterfaceWithOneIdentity) {
    IUnknown* first = static_cast<IPersist*>(t);
    struct Case {
        const char* what;
        const IID& iid;
        void* expected;
    } cases[] = {
        {"IUnknown", IID_IUnknown, static_cast<IPersist*>(t)},
        {"IPersist", IID_IPersist, static_cast<IPersist*>(t)},
        {"IErrorLog", IID_IErrorLog, static_cast<IErrorLog*>(t)},
        {"IPropertyBag", IID_IPropertyBag, static_cast<IPropertyBag*>(t)},
    };
    ASSERT_NE(cases[2].expected, cases[1].expected);
    ASSERT_NE(cases[3].expected, cases[1].expected);
    for (const Case& c : cases) {
        void* p = nullptr;
        ASSERT_EQ(t->QueryInterface(c.iid, &p), S_OK) << c.what;
        EXPECT_EQ(p, c.expected) << c.what;
        EXPECT_EQ(t->Refs(), 2u) << c.what << ": handed out with a reference";
        EXPECT_EQ(Identity(static_cast<IUnknown*>(p)), first) << c.what;
        static_cast<IUnknown*>(p)->Release();
        EXPECT_EQ(t->Refs(), 1u) << c.what;
    }
}

TEST_F(TrioTest, RefusesOtherInterfacesAndANullOutPointer) {
    // IPersistPropertyBag derives from a listed interface but is not listed.
    for (const IID* iid : {&IID_IDispatch, &IID_IPersistPropertyBag, &IID_NULL}) {
        void* p = &destroyed;
        EXPECT_EQ(t->QueryInterface(*iid, &p), E_NOINTERFACE);
        EXPECT_EQ(p, nullptr) << "cleared on failure";
    }
    EXPECT_EQ(t->QueryInterface(IID_IPersist, nullptr), E_POINTER);
    EXPECT_EQ(t->Refs(), 1u);
}

TEST(UnknownImpl, LastReleaseThroughAnyInterfaceDestroysTheObject) {
    int destroyed = 0;
    auto* t = new Trio(&destroyed);
    EXPECT_EQ(t->Refs(), 1u) << "the creator's reference";
    EXPECT_EQ(t->AddRef(), 2u);
    IPropertyBag* bag = t;  // not the first base: delete must adjust back
    EXPECT_EQ(bag->Release(), 1u);
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(bag->Release(), 0u);
    EXPECT_EQ(destroyed, 1);
}

// A base with a virtual destructor: a derived class's destructor runs too.
class Base : public CUnknownImpl<Base, IPersist> {
public:
    virtual ~Base() = default;
    HRESULT GetClassID(CLSID*) noexcept override { return E_NOTIMPL; }
};
class Sub final : public Base {
public:
    explicit Sub(int* destroyed) : m_destroyed(destroyed) {}
    ~Sub() override { ++*m_destroyed; }

private:
    int* m_destroyed;
    std::vector<int> m_heap = std::vector<int>(16);
};

TEST(UnknownImpl, DestroysThroughAVirtualDestructor) {
    int destroyed = 0;
    IPersist* p = new Sub(&destroyed);
    EXPECT_EQ(p->Release(), 0u);
    EXPECT_EQ(destroyed, 1);
}

TEST(UnknownImpl, CountsReferencesFromManyThreadsAtOnce) {
    int destroyed = 0;
    auto* t = new Trio(&destroyed);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([t] {
            for (int n = 0; n < 20000; ++n) {
                t->AddRef();
                t->Release();
            }
        });
    }
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(t->Refs(), 1u);
    EXPECT_EQ(destroyed, 0);
    t->Release();
    EXPECT_EQ(destroyed, 1);
}

}  // namespace
