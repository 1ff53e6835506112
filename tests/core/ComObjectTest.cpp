// The automation base class through the real dispatcher, on a small object
// with two dual interfaces and an enumerator part: the shared operations and
// their argument order, interface identity, the reference count, and the
// detached state of an object that outlives its owner.
#include "core/ComObject.h"

#include "platform/com/Registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

// Puts CComObject through direct virtual calls and through IDispatch, using CThing as the object
// under test. The interface tables describe its two dual interfaces to the type library, and the
// GUIDs tie the tables, the library and the object's parts together. The parts keep no data: they
// reach the values in CThing through their owner and share its reference count. The fixture
// registers the library first and then creates the object with one reference, and TearDown expects
// to drop exactly that one.
constexpr GUID kTestLibId =
    ORDL_GUID(0x7A3E0B52, 0x19C4, 0x4D87, 0xB2, 0x6F, 0x03, 0x9D, 0x5E, 0x11, 0xC4, 0x60);
constexpr GUID IID_IFirst =
    ORDL_GUID(0x7A3E0B53, 0x19C4, 0x4D87, 0xB2, 0x6F, 0x03, 0x9D, 0x5E, 0x11, 0xC4, 0x60);
constexpr GUID IID_ISecond =
    ORDL_GUID(0x7A3E0B54, 0x19C4, 0x4D87, 0xB2, 0x6F, 0x03, 0x9D, 0x5E, 0x11, 0xC4, 0x60);
// No part of CThing and no row of the type library carries this IID, so it stands for a request
// that must fail.
constexpr GUID IID_INotImplemented =
    ORDL_GUID(0x7A3E0B55, 0x19C4, 0x4D87, 0xB2, 0x6F, 0x03, 0x9D, 0x5E, 0x11, 0xC4, 0x60);

// A point-like interface: its Value is the default member.
struct IFirst : IDispatch {
    virtual HRESULT get_Value(BSTR* out) noexcept = 0;
    virtual HRESULT put_Value(BSTR v) noexcept = 0;
    virtual HRESULT get_Second(IDispatch** out) noexcept = 0;
};
// A collection-like interface: Item is the default member, _NewEnum -4.
struct ISecond : IDispatch {
    virtual HRESULT get_Item(VARIANT index, BSTR* out) noexcept = 0;
    virtual HRESULT get_Count(LONG* out) noexcept = 0;
    virtual HRESULT get__NewEnum(IUnknown** out) noexcept = 0;
};

// The description is built on the first call and then kept, so references to it stay valid. Value
// has a getter and a putter under one DISPID, and the flags given to Invoke choose between them.
const InterfaceDesc& FirstTable() {
    static const InterfaceDesc d =
        Describe<IFirst>(u"IFirst", IID_IFirst,
                         {
                             Get<&IFirst::get_Value>(u"Value", DISPID_VALUE),
                             Put<&IFirst::put_Value>(u"Value", DISPID_VALUE),
                             Get<&IFirst::get_Second>(u"Second", 1),
                         });
    return d;
}
// The DISPIDs here are what the tests expect back: 4 for Count, and DISPID_VALUE for Item, which
// makes Item the member reached when a caller names none.
const InterfaceDesc& SecondTable() {
    static const InterfaceDesc d =
        Describe<ISecond>(u"ISecond", IID_ISecond,
                          {
                              Get<&ISecond::get_Item>(u"Item", DISPID_VALUE, {u"Index"}),
                              Get<&ISecond::get_Count>(u"Count", 4),
                              Get<&ISecond::get__NewEnum>(u"_NewEnum", DISPID_NEWENUM),
                          });
    return d;
}

const TypeLibEntry kEntries[] = {
    {u"IFirst", &IID_IFirst, true, &FirstTable},
    {u"ISecond", &IID_ISecond, true, &SecondTable},
};
const TypeLibDesc kTestLib{u"ORDLTEST", kTestLibId, 1, 0, 0x409, kEntries, 2};

// The object under test. Its public fields let a test change or read the state behind the
// interfaces without going through them.
class CThing : public CComObject {
public:
    // Goes up in the constructor and down in the destructor, so a leak or an early delete shows as
    // a wrong number. It is a plain int, so objects on different threads must not be created or
    // destroyed at the same time.
    static inline int alive = 0;

    // IFirst is registered before ISecond, and that order decides which of them GetInterfacePtr
    // hands out for IDispatch. The results are kept in fields because a constructor cannot return
    // them; the last one is expected to be FALSE.
    CThing() : m_first(this), m_second(this), m_enum(this) {
        AddInterfacePart(IID_IFirst, &m_first);
        AddInterfacePart(IID_ISecond, &m_second);
        AddInterfacePart(IID_IEnumVARIANT, &m_enum);
        registeredFirst = RegisterDualInterface(IID_IFirst);
        registeredSecond = RegisterDualInterface(IID_ISecond);
        registeredMissing = RegisterDualInterface(IID_INotImplemented);
        ++alive;
    }
    ~CThing() override { --alive; }

    IFirst* First() { return &m_first; }
    ISecond* Second() { return &m_second; }
    IEnumVARIANT* Enum() { return &m_enum; }

    BOOL registeredFirst, registeredSecond, registeredMissing;
    std::u16string value = u"first value";
    std::vector<std::u16string> items{u"a", u"b"};
    // One position for the whole object, since there is one enumerator part. Two callers that
    // enumerate at once move each other along.
    size_t position = 0;
    int detachCalls = 0;
    // The initial -100 matches no DISPID the tests use, so nothing is refused until a test sets
    // this field.
    DISPID refused = -100;

    BOOL IsInvokeAllowed(DISPID id) noexcept override { return id != refused; }

protected:
    const GUID& TypeLibId() const noexcept override { return kTestLibId; }
    // Runs once however often Detach is called. The object itself lives on until its last
    // reference goes, so the parts must not touch items after this.
    void OnDetach() noexcept override {
        ++detachCalls;
        items.clear();  // the model state behind the object goes with its owner
    }

private:
    // The cast holds because the parts are created with a CThing as their owner and are private to
    // it.
    static CThing& Of(CComObject* o) { return *static_cast<CThing*>(o); }

    // The bodies run inside Guard, which answers E_UNEXPECTED for a detached object without
    // running them. That is why a detached get_Value leaves the caller's pointer as it was.
    struct XFirst : CDualPart<IFirst> {
        using CDualPart::CDualPart;
        HRESULT get_Value(BSTR* out) noexcept override {
            return Guard([&] {
                *out = SysAllocString(std::u16string_view(Of(Owner()).value));
                return S_OK;
            });
        }
        HRESULT put_Value(BSTR v) noexcept override {
            return Guard([&] {
                Of(Owner()).value = BstrToU16(v);
                return S_OK;
            });
        }
        // TRUE adds a reference that passes to the caller. The pointer comes back as IUnknown, so
        // it is first cast down to ISecond, which the part really is, and then up to IDispatch.
        HRESULT get_Second(IDispatch** out) noexcept override {
            return Guard([&] {
                *out = static_cast<IDispatch*>(
                    static_cast<ISecond*>(Owner()->GetInterfacePtr(IID_ISecond, TRUE)));
                return S_OK;
            });
        }
    } m_first;

    struct XSecond : CDualPart<ISecond> {
        using CDualPart::CDualPart;
        HRESULT get_Item(VARIANT index, BSTR* out) noexcept override {
            return Guard([&] {
                *out = nullptr;
                VARIANT n;
                VariantInit(&n);
                // The conversion lets any index that can be turned into a number work, not just a
                // VT_I4. One that cannot be converted ends as S_FALSE with a null string.
                if (FAILED(VariantChangeType(&n, &index, 0, VT_I4))) return S_FALSE;
                auto& items = Of(Owner()).items;
                // Indexes start at 1: with two items, 2 gives "b" and 3 gives S_FALSE. The test
                // for less than 1 is needed because 0 would pass the size check and then read
                // before the first item.
                if (n.lVal < 1 || size_t(n.lVal) > items.size()) return S_FALSE;
                *out = SysAllocString(std::u16string_view(items[n.lVal - 1]));
                return S_OK;
            });
        }
        HRESULT get_Count(LONG* out) noexcept override {
            return Guard([&] {
                *out = LONG(Of(Owner()).items.size());
                return S_OK;
            });
        }
        HRESULT get__NewEnum(IUnknown** out) noexcept override {
            return Guard([&] {
                // Every call hands out the same part, so asking for a new enumerator also restarts
                // one that is already in use.
                Of(Owner()).position = 0;
                *out = Owner()->GetInterfacePtr(IID_IEnumVARIANT, TRUE);
                return S_OK;
            });
        }
    } m_second;

    // Built on CInterfacePart, not CDualPart, so it offers no IDispatch and has no late-bound
    // calls.
    struct XEnum : CInterfacePart<IEnumVARIANT> {
        using CInterfacePart::CInterfacePart;
        // Copies up to celt items from the shared position onwards; the caller owns the strings.
        // With two items and celt 3 it delivers 2 and returns S_FALSE, and a further call delivers
        // 0. The fetched pointer may be null.
        HRESULT Next(ULONG celt, VARIANT* items, ULONG* fetched) noexcept override {
            return Guard([&] {
                CThing& t = Of(Owner());
                ULONG n = 0;
                for (; n < celt && t.position < t.items.size(); ++n, ++t.position) {
                    VariantInit(&items[n]);
                    items[n].vt = VT_BSTR;
                    items[n].bstrVal = SysAllocString(std::u16string_view(t.items[t.position]));
                }
                if (fetched) *fetched = n;
                return n == celt ? S_OK : S_FALSE;
            });
        }
        HRESULT Skip(ULONG) noexcept override {
            // Going through Guard even here lets a detached object give the same E_UNEXPECTED as
            // elsewhere instead of E_NOTIMPL.
            return Guard([] { return E_NOTIMPL; });
        }
        HRESULT Reset() noexcept override {
            return Guard([&] {
                Of(Owner()).position = 0;
                return S_OK;
            });
        }
        HRESULT Clone(IEnumVARIANT**) noexcept override {
            return Guard([] { return E_NOTIMPL; });
        }
    } m_enum;
};

// A private registry store per test; the test library registered unless the
// test asks otherwise.
class ComObjectTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Catches an object left over from an earlier test, which would also keep that test's type
        // library loaded.
        ASSERT_EQ(CThing::alive, 0);
        char tmpl[] = "/tmp/ordl-comobject-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        m_dir = tmpl;
        setenv("ORDL_REGISTRY_DIR", m_dir.c_str(), 1);
        // Must follow the setenv, so that the registry starts afresh from the new directory and
        // not from what was there before.
        RegistryResetForTest();
        ITypeLib* lib = nullptr;
        ASSERT_EQ(LoadCompiledTypeLib(kTestLib, &lib), S_OK);
        // A virtual call that reaches the derived class, because SetUp runs after construction. In
        // the fixture's constructor the override in UnregisteredTest would not be used.
        if (Registered()) {
            ASSERT_EQ(RegisterTypeLib(lib, u"/test/ORDL", nullptr), S_OK);
        }
        lib->Release();
        thing = new CThing;
    }
    void TearDown() override {
        // A test that drops the last reference itself sets thing to null. Otherwise one reference
        // must be left here, and a count other than 0 after the release means the test did not
        // balance its own.
        if (thing) {
            EXPECT_EQ(thing->ExternalRelease(), 0u);
        }
        EXPECT_EQ(CThing::alive, 0) << "an object was leaked or released too often";
        RegistryResetForTest();
        std::filesystem::remove_all(m_dir);
    }
    virtual bool Registered() const { return true; }

    // Takes the arguments in call order and reverses them, since DISPPARAMS wants the last one
    // first: {a, b} is sent as b, a. The copies are shallow and are cleared after the call, so
    // whatever the arguments own is given up to this helper.
    HRESULT Get(IDispatch* d, DISPID id, VARIANT* result,
                std::initializer_list<VARIANT> args = {}) {
        std::vector<VARIANT> rev(args.begin(), args.end());
        std::reverse(rev.begin(), rev.end());
        DISPPARAMS dp{rev.empty() ? nullptr : rev.data(), nullptr, UINT(rev.size()), 0};
        // Initialises without freeing, so a result from an earlier call has to be cleared by the
        // test before the variable is used again.
        VariantInit(result);
        HRESULT hr =
            d->Invoke(id, IID_NULL, 0x409, DISPATCH_PROPERTYGET, &dp, result, nullptr, nullptr);
        for (VARIANT& v : rev) VariantClear(&v);
        return hr;
    }

    CThing* thing = nullptr;

private:
    std::string m_dir;
};

VARIANT I4(LONG n) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = n;
    return v;
}

template <class T>
void* Query(T* iface, REFIID iid, HRESULT* hr) {
    // Starting from a non-null value shows that a failed query really writes null and does not
    // just leave the pointer alone. After a success the returned pointer carries a reference that
    // the test must give back.
    void* p = reinterpret_cast<void*>(1);
    *hr = iface->QueryInterface(iid, &p);
    return p;
}

TEST_F(ComObjectTest, DualInterfacesAnswerIDispatchWithThemselves) {
    EXPECT_TRUE(thing->registeredFirst);
    EXPECT_TRUE(thing->registeredSecond);
    EXPECT_FALSE(thing->registeredMissing);
    HRESULT hr;
    EXPECT_EQ(Query(thing->First(), IID_IDispatch, &hr), thing->First());
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(Query(thing->Second(), IID_IDispatch, &hr), thing->Second());
    EXPECT_EQ(hr, S_OK);
    // The first reference plus one for each of the two successful queries. All parts share the
    // count, so releasing through either interface lowers it.
    EXPECT_EQ(thing->RefCount(), 3u);
    thing->First()->Release();
    thing->Second()->Release();

    // The enumerator is no dual interface: it has no IDispatch.
    EXPECT_EQ(Query(thing->Enum(), IID_IDispatch, &hr), nullptr);
    EXPECT_EQ(hr, E_NOINTERFACE);
    EXPECT_EQ(Query(thing->First(), IID_INotImplemented, &hr), nullptr);
    EXPECT_EQ(hr, E_NOINTERFACE);
    EXPECT_EQ(thing->First()->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
    // Failed queries must not add a reference.
    EXPECT_EQ(thing->RefCount(), 1u);
}

TEST_F(ComObjectTest, EveryInterfaceAnswersOneIdentity) {
    HRESULT hr;
    // COM compares objects by their IUnknown pointer, so the answer has to be the same whichever
    // interface is asked.
    void* fromFirst = Query(thing->First(), IID_IUnknown, &hr);
    void* fromSecond = Query(thing->Second(), IID_IUnknown, &hr);
    void* fromEnum = Query(thing->Enum(), IID_IUnknown, &hr);
    EXPECT_EQ(fromFirst, fromSecond);
    EXPECT_EQ(fromFirst, fromEnum);
    EXPECT_EQ(Query(thing->Enum(), IID_ISecond, &hr), thing->Second());
    // One original reference and four queries make 5; the loop gives back the four and leaves the
    // last to TearDown.
    EXPECT_EQ(thing->RefCount(), 5u);
    for (int i = 0; i < 4; ++i) thing->ExternalRelease();
}

// Objects built alike share their interface map; each still answers with its
// own parts, the identity and IDispatch included.
TEST_F(ComObjectTest, ObjectsBuiltAlikeAnswerWithTheirOwnParts) {
    auto* other = new CThing();
    EXPECT_TRUE(other->registeredFirst);
    EXPECT_TRUE(other->registeredSecond);
    HRESULT hr;
    EXPECT_EQ(Query(other->Enum(), IID_ISecond, &hr), other->Second());
    EXPECT_EQ(Query(thing->Enum(), IID_ISecond, &hr), thing->Second());
    EXPECT_EQ(Query(other->Second(), IID_IDispatch, &hr), other->Second());
    EXPECT_EQ(Query(other->Second(), IID_IUnknown, &hr), Query(other->Enum(), IID_IUnknown, &hr));
    EXPECT_NE(Query(other->First(), IID_IUnknown, &hr), Query(thing->First(), IID_IUnknown, &hr));
    EXPECT_EQ(other->GetInterfacePtr(IID_IDispatch, FALSE), other->First());
    // Five queries on this object on top of its first reference give 6, and two on the other give
    // 3. GetInterfacePtr with FALSE adds none.
    EXPECT_EQ(other->RefCount(), 6u);
    EXPECT_EQ(thing->RefCount(), 3u);
    while (thing->RefCount() > 1) thing->ExternalRelease();
    while (other->RefCount() > 1) other->ExternalRelease();
    other->ExternalRelease();
}

TEST_F(ComObjectTest, TypeInfoChecksInOrderAndNamesTheCallingInterface) {
    IDispatch* second = thing->Second();
    // Starts at a value that is not the answer, so the check below proves that the call wrote it.
    UINT count = 7;
    EXPECT_EQ(second->GetTypeInfoCount(nullptr), E_INVALIDARG);
    EXPECT_EQ(second->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 1u);

    EXPECT_EQ(second->GetTypeInfo(1, 0, nullptr), E_INVALIDARG);  // the NULL test comes first
    ITypeInfo* ti = reinterpret_cast<ITypeInfo*>(1);
    EXPECT_EQ(second->GetTypeInfo(1, 0, &ti), DISP_E_BADINDEX);
    EXPECT_EQ(ti, nullptr);

    for (IDispatch* d : {static_cast<IDispatch*>(thing->First()), second}) {
        ASSERT_EQ(d->GetTypeInfo(0, 0x409, &ti), S_OK);
        TYPEATTR* attr = nullptr;
        ASSERT_EQ(ti->GetTypeAttr(&attr), S_OK);
        EXPECT_EQ(attr->guid, d == second ? IID_ISecond : IID_IFirst);
        // The attributes belong to the type info, so they go back before it is released.
        ti->ReleaseTypeAttr(attr);
        ti->Release();
    }
}

TEST_F(ComObjectTest, GetIDsOfNamesChecksInOrder) {
    // The odd case checks that names are matched without regard to case; "cOUNT" finds Count and
    // its id 4.
    std::u16string name = u"cOUNT";
    LPOLESTR names[] = {name.data()};
    DISPID id = 99;
    IDispatch* second = thing->Second();
    // A foreign IID is refused before any argument is looked at.
    EXPECT_EQ(second->GetIDsOfNames(IID_IFirst, nullptr, 0, 0, nullptr), DISP_E_UNKNOWNINTERFACE);
    EXPECT_EQ(second->GetIDsOfNames(IID_NULL, nullptr, 1, 0, &id), E_INVALIDARG);
    EXPECT_EQ(second->GetIDsOfNames(IID_NULL, names, 0, 0, &id), E_INVALIDARG);
    EXPECT_EQ(second->GetIDsOfNames(IID_NULL, names, 1, 0, nullptr), E_INVALIDARG);
    ASSERT_EQ(second->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK);
    EXPECT_EQ(id, 4);
    // Each interface knows only its own names.
    std::u16string value = u"Value";
    LPOLESTR other[] = {value.data()};
    EXPECT_EQ(second->GetIDsOfNames(IID_NULL, other, 1, 0, &id), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(thing->First()->GetIDsOfNames(IID_NULL, other, 1, 0, &id), S_OK);
    EXPECT_EQ(id, DISPID_VALUE);
}

TEST_F(ComObjectTest, InvokeByDispidZeroReachesTheDefaultMember) {
    VARIANT r;
    ASSERT_EQ(Get(thing->First(), DISPID_VALUE, &r), S_OK);
    EXPECT_EQ(BstrToU16(r.bstrVal), u"first value");
    VariantClear(&r);

    ASSERT_EQ(Get(thing->Second(), DISPID_VALUE, &r, {I4(2)}), S_OK);
    EXPECT_EQ(BstrToU16(r.bstrVal), u"b");
    VariantClear(&r);
    // With two items, index 3 is past the end. S_FALSE comes through Invoke unchanged, without
    // turning into an error.
    EXPECT_EQ(Get(thing->Second(), DISPID_VALUE, &r, {I4(3)}), S_FALSE);
    VariantClear(&r);

    // Objects come back as the registered interface of the same object.
    ASSERT_EQ(Get(thing->First(), 1, &r), S_OK);
    ASSERT_EQ(r.vt, VT_DISPATCH);
    EXPECT_EQ(r.pdispVal, static_cast<IDispatch*>(thing->Second()));
    VariantClear(&r);
    ASSERT_EQ(Get(thing->Second(), DISPID_NEWENUM, &r), S_OK);
    ASSERT_EQ(r.vt, VT_UNKNOWN);
    EXPECT_EQ(r.punkVal, static_cast<IUnknown*>(thing->Enum()));
    VariantClear(&r);
    // The two returned interface pointers each held a reference, and VariantClear released them. A
    // count above 1 would mean that a getter or Invoke added one too many.
    EXPECT_EQ(thing->RefCount(), 1u);
}

TEST_F(ComObjectTest, InvokeChecksInOrder) {
    IDispatch* first = thing->First();
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    VARIANT r;
    VariantInit(&r);
    // This call is wrong twice, with null parameters and a foreign IID. E_INVALIDARG shows that
    // the parameters are looked at first; the next call repairs them and gets the IID error.
    EXPECT_EQ(first->Invoke(0, IID_IFirst, 0, DISPATCH_PROPERTYGET, nullptr, &r, nullptr, nullptr),
              E_INVALIDARG);
    EXPECT_EQ(first->Invoke(0, IID_IFirst, 0, DISPATCH_PROPERTYGET, &none, &r, nullptr, nullptr),
              DISP_E_UNKNOWNINTERFACE);
    thing->refused = DISPID_VALUE;
    EXPECT_EQ(first->Invoke(0, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &r, nullptr, nullptr),
              E_UNEXPECTED);
    // Lifts the refusal again, so that the next call fails on the unknown id 77 alone.
    thing->refused = -100;
    EXPECT_EQ(first->Invoke(77, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &r, nullptr, nullptr),
              DISP_E_MEMBERNOTFOUND);
    EXPECT_EQ(r.vt, VT_EMPTY);
}

TEST_F(ComObjectTest, GetInterfacePtrHandsOutTheFirstDualForIDispatch) {
    IUnknown* d = thing->GetInterfacePtr(IID_IDispatch, TRUE);
    EXPECT_EQ(d, static_cast<IUnknown*>(thing->First()));
    EXPECT_EQ(thing->RefCount(), 2u);
    d->Release();
    EXPECT_EQ(thing->GetInterfacePtr(IID_ISecond, FALSE), static_cast<IUnknown*>(thing->Second()));
    // Asks for a reference but finds no interface; the count below must still be 1.
    EXPECT_EQ(thing->GetInterfacePtr(IID_INotImplemented, TRUE), nullptr);
    EXPECT_EQ(thing->RefCount(), 1u);
}

TEST_F(ComObjectTest, TheLastReleaseFreesTheObject) {
    IFirst* first = thing->First();
    EXPECT_EQ(first->AddRef(), 2u);
    // Added through one interface and released through the other, which works because the count
    // belongs to the object and not to a part.
    EXPECT_EQ(thing->Second()->Release(), 1u);
    EXPECT_EQ(CThing::alive, 1);
    EXPECT_EQ(first->Release(), 0u);
    EXPECT_EQ(CThing::alive, 0);
    // The object is gone, so TearDown must not release it again.
    thing = nullptr;
}

// An owner removes its model part while a script still holds an interface.
TEST_F(ComObjectTest, ADetachedObjectRefusesCallsUntilItsLastRelease) {
    IFirst* held = thing->First();
    held->AddRef();  // the script's reference
    IEnumVARIANT* heldEnum = thing->Enum();
    heldEnum->AddRef();

    thing->Detach();  // the owner first detaches ...
    thing->Detach();  // (a second detach changes nothing)
    EXPECT_EQ(thing->detachCalls, 1);
    // Three references were held, one by the owner and two taken above, so 2 remain and the object
    // stays in memory.
    EXPECT_EQ(thing->ExternalRelease(), 2u);  // ... then drops its own reference
    thing = nullptr;
    EXPECT_EQ(CThing::alive, 1);

    BSTR text = nullptr;
    EXPECT_EQ(held->get_Value(&text), E_UNEXPECTED);
    EXPECT_EQ(text, nullptr);
    // A null string is harmless here because the body that would convert it does not run on a
    // detached object.
    EXPECT_EQ(held->put_Value(nullptr), E_UNEXPECTED);
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    VARIANT r;
    VariantInit(&r);
    EXPECT_EQ(held->Invoke(0, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &r, nullptr, nullptr),
              E_UNEXPECTED);
    UINT count;
    EXPECT_EQ(held->GetTypeInfoCount(&count), E_UNEXPECTED);
    ITypeInfo* ti = nullptr;
    EXPECT_EQ(held->GetTypeInfo(0, 0, &ti), E_UNEXPECTED);
    std::u16string name = u"Value";
    LPOLESTR names[] = {name.data()};
    DISPID id;
    EXPECT_EQ(held->GetIDsOfNames(IID_NULL, names, 1, 0, &id), E_UNEXPECTED);
    // Left uninitialised, since the refused Next has to return before it touches the array.
    VARIANT item;
    EXPECT_EQ(heldEnum->Next(1, &item, nullptr), E_UNEXPECTED);

    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(held->QueryInterface(IID_IDispatch, &p), E_UNEXPECTED);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(heldEnum->QueryInterface(IID_ISecond, &p), E_UNEXPECTED);
    // Reference counting and identity keep working.
    ASSERT_EQ(held->QueryInterface(IID_IUnknown, &p), S_OK);
    // The identity is the first part itself, even after the detach. The reference taken by this
    // query goes back at once, or the counts of 1 and 0 below would not come out.
    EXPECT_EQ(p, static_cast<IUnknown*>(held));
    static_cast<IUnknown*>(p)->Release();

    EXPECT_EQ(heldEnum->Release(), 1u);
    EXPECT_EQ(CThing::alive, 1);
    EXPECT_EQ(held->Release(), 0u);  // the memory goes with the last reference
    EXPECT_EQ(CThing::alive, 0);
}

// The loaded libraries stay while any object lives, one made on another
// thread included, and go with the last one.
TEST_F(ComObjectTest, AnObjectOfAnotherThreadKeepsTheLibrariesLoaded) {
    ITypeInfo* ti = nullptr;
    // Asking for type info loads the library, so there is a loaded copy to keep or drop later.
    ASSERT_EQ(thing->First()->GetTypeInfo(0, 0x409, &ti), S_OK);
    ti->Release();
    CThing* other = nullptr;
    // Joined before anything else happens, so the object is complete and the alive counter is not
    // touched by two threads at once.
    std::thread([&] { other = new CThing; }).join();
    EXPECT_EQ(thing->ExternalRelease(), 0u);
    thing = nullptr;
    // From here on the library is not registered: only a loaded copy answers.
    char tmpl[] = "/tmp/ordl-comobject-empty-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    setenv("ORDL_REGISTRY_DIR", tmpl, 1);
    RegistryResetForTest();
    // The empty registry can no longer supply the library, so success here means that the loaded
    // copy was kept by the object from the other thread.
    EXPECT_EQ(other->First()->GetTypeInfo(0, 0x409, &ti), S_OK) << "dropped while an object lived";
    if (ti) ti->Release();
    EXPECT_EQ(other->ExternalRelease(), 0u);
    // The previous release removed the last object, so this one has to load the library anew and
    // fails. It also gives TearDown its usual object to release.
    thing = new CThing;
    ti = nullptr;
    EXPECT_EQ(thing->First()->GetTypeInfo(0, 0x409, &ti), TYPE_E_LIBNOTREGISTERED)
        << "kept after the last object went";
    if (ti) ti->Release();
    std::filesystem::remove_all(tmpl);
}

// Runs the same SetUp without registering the library, so the object exists but its type
// information cannot be found.
class UnregisteredTest : public ComObjectTest {
protected:
    bool Registered() const override { return false; }
};

TEST_F(UnregisteredTest, LateBindingFailsWhileTheVirtualTableWorks) {
    IFirst* first = thing->First();
    ITypeInfo* ti = nullptr;
    EXPECT_EQ(first->GetTypeInfo(0, 0x409, &ti), TYPE_E_LIBNOTREGISTERED);
    std::u16string name = u"Value";
    LPOLESTR names[] = {name.data()};
    DISPID id;
    EXPECT_EQ(first->GetIDsOfNames(IID_NULL, names, 1, 0x409, &id), TYPE_E_LIBNOTREGISTERED);
    VARIANT r;
    EXPECT_EQ(Get(first, DISPID_VALUE, &r), TYPE_E_LIBNOTREGISTERED);
    BSTR text = nullptr;
    // A direct call through the virtual table needs no type information, unlike the three calls
    // above. The string belongs to the test, which frees it below.
    ASSERT_EQ(first->get_Value(&text), S_OK);
    EXPECT_EQ(BstrToU16(text), u"first value");
    SysFreeString(text);
}

}  // namespace
