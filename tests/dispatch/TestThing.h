// A small dual interface described by a table, and an object that answers
// IDispatch through the generic dispatcher, for the dispatcher's tests.
#pragma once

#include "platform/com/Dispatch.h"

#include <string>

inline constexpr GUID IID_ITestThing =
    ORDL_GUID(0x6B1C2F4E, 0x2D9A, 0x4E61, 0x9C, 0x3B, 0x51, 0x7A, 0x0E, 0x44, 0x8D, 0x21);

// The order of these declarations fixes the slots in the virtual table, and ThingTable must list
// its entries in the same order. A method with a result returns it through its last pointer; the
// first pointers of Bump and Fill are parameters that write back to the caller. Moving or adding a
// method means changing the table and the counts in the tests as well.
struct ITestThing : IDispatch {
    virtual HRESULT get_Value(BSTR* out) noexcept = 0;
    virtual HRESULT put_Value(BSTR v) noexcept = 0;
    virtual HRESULT get_Count(LONG* out) noexcept = 0;
    virtual HRESULT put_Count(LONG v) noexcept = 0;
    virtual HRESULT get_Flag(VARIANT_BOOL* out) noexcept = 0;
    virtual HRESULT put_Flag(VARIANT_BOOL v) noexcept = 0;
    virtual HRESULT get_Item(LONG index, BSTR* out) noexcept = 0;
    virtual HRESULT put_Item(LONG index, BSTR v) noexcept = 0;
    virtual HRESULT Add(LONG a, LONG b, VARIANT c, LONG* out) noexcept = 0;
    virtual HRESULT Bump(LONG* counter, LONG by, LONG* old) noexcept = 0;
    virtual HRESULT Fail(LONG code) noexcept = 0;
    virtual HRESULT get_Stamp(DATE* out) noexcept = 0;
    virtual HRESULT CountOf(IDispatch* other, LONG* out) noexcept = 0;
    virtual HRESULT ValueOf(ITestThing* other, BSTR* out) noexcept = 0;
    virtual HRESULT get_Self(ITestThing** out) noexcept = 0;
    virtual HRESULT LoadFrom(LONG address) noexcept = 0;
    virtual HRESULT Echo(VARIANT any, VARIANT* out) noexcept = 0;
    virtual HRESULT Half(SHORT number, LONG* out) noexcept = 0;
    virtual HRESULT Fill(VARIANT* list, LONG* out) noexcept = 0;
};
// Lets a table use ITestThing as a parameter type, as ValueOf does: the dispatcher needs the id to
// ask an argument for this interface. It has to be declared before the table is described.
template <>
inline constexpr const IID* kInterfaceId<ITestThing> = &IID_ITestThing;

// Built once, on the first call, and the same object is returned from then on. The entries follow
// the declarations above. Types are spelled out where the C++ type says too little: VT_DATE
// because DATE is a double, VT_I2 because SHORT and VARIANT_BOOL are one type. LoadFrom is marked
// MEMBER_NOLATEBIND, so its name is found but Invoke refuses it.
inline const InterfaceDesc& ThingTable() {
    static const InterfaceDesc desc = Describe<ITestThing>(
        u"ITestThing", IID_ITestThing,
        {
            Get<&ITestThing::get_Value>(u"Value", DISPID_VALUE),
            Put<&ITestThing::put_Value>(u"Value", DISPID_VALUE),
            Get<&ITestThing::get_Count>(u"Count", 1),
            Put<&ITestThing::put_Count>(u"Count", 1),
            Get<&ITestThing::get_Flag>(u"Flag", 2),
            Put<&ITestThing::put_Flag>(u"Flag", 2),
            Get<&ITestThing::get_Item>(u"Item", 3, {u"Index"}),
            Put<&ITestThing::put_Item>(u"Item", 3, {u"Index"}),
            Method<&ITestThing::Add>(u"Add", 10, {u"A", u"B", Optional(u"C")}),
            Method<&ITestThing::Bump>(u"Bump", 11, {u"Counter", u"By"}),
            Method<&ITestThing::Fail>(u"Fail", 12, {u"Code"}),
            Get<&ITestThing::get_Stamp>(u"Stamp", 13, {}, 0, VT_DATE),
            Method<&ITestThing::CountOf>(u"CountOf", 14, {u"Other"}),
            Method<&ITestThing::ValueOf>(u"ValueOf", 15, {u"Other"}),
            Get<&ITestThing::get_Self>(u"Self", 16),
            Method<&ITestThing::LoadFrom>(u"LoadFrom", 17, {u"Address"}, MEMBER_NOLATEBIND),
            Method<&ITestThing::Echo>(u"Echo", 18, {u"Any"}),
            Method<&ITestThing::Half>(u"Half", 19, {Param(u"Number", VT_I2)}),
            Method<&ITestThing::Fill>(u"Fill", 20, {u"List"}),
        });
    return desc;
}

// Answers IDispatch through TypeInfoFromTable(ThingTable()); counts its references.
class Thing final : public ITestThing {
public:
    // Add clears lastC before it stores a new value, so it must be a valid empty VARIANT from the
    // start.
    Thing() { VariantInit(&lastC); }
    ~Thing() { VariantClear(&lastC); }

    std::u16string value = u"hello";
    LONG count = 0;
    VARIANT_BOOL flag = VARIANT_FALSE;
    std::u16string items[4];
    VARIANT lastC;                   // the optional argument of the last Add
    IDispatch* lastOther = nullptr;  // not held
    LONG loadedFrom = 0;
    // Starts at the one reference of the test that owns the object. The count is only watched and
    // never ends the object's life.
    ULONG refs = 1;

    HRESULT QueryInterface(REFIID iid, void** ppv) noexcept override {
        // The three interfaces form one line of inheritance, so one pointer serves for all of
        // them.
        if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_ITestThing) {
            *ppv = static_cast<ITestThing*>(this);
            // The caller gets a reference of its own and has to release it.
            ++refs;
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() noexcept override { return ++refs; }
    ULONG Release() noexcept override { return --refs; }  // lives on the test's stack
    HRESULT GetTypeInfoCount(UINT* n) noexcept override {
        *n = 1;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** out) noexcept override {
        *out = TypeInfoFromTable(ThingTable());
        (*out)->AddRef();
        return S_OK;
    }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID,
                          DISPID* ids) noexcept override {
        // Names and calls go to the generic functions with the type info made from the table; this
        // class adds no lookup of its own, so the tests measure the dispatcher.
        return DispGetIDsOfNames(TypeInfoFromTable(ThingTable()), names, count, ids);
    }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* excep, UINT* argErr) noexcept override {
        // The slots in the table count from the ITestThing virtual table, so the object has to be
        // passed as exactly that pointer.
        return DispInvoke(static_cast<ITestThing*>(this), TypeInfoFromTable(ThingTable()), id,
                          flags, params, result, excep, argErr);
    }

    HRESULT get_Value(BSTR* out) noexcept override {
        *out = SysAllocString(std::u16string_view(value));
        return S_OK;
    }
    HRESULT put_Value(BSTR v) noexcept override {
        // Copies the text: v belongs to the caller and may be freed once the call returns.
        value = BstrToU16(v);
        return S_OK;
    }
    HRESULT get_Count(LONG* out) noexcept override {
        *out = count;
        return S_OK;
    }
    HRESULT put_Count(LONG v) noexcept override {
        count = v;
        return S_OK;
    }
    HRESULT get_Flag(VARIANT_BOOL* out) noexcept override {
        *out = flag;
        return S_OK;
    }
    HRESULT put_Flag(VARIANT_BOOL v) noexcept override {
        flag = v;
        return S_OK;
    }
    HRESULT get_Item(LONG index, BSTR* out) noexcept override {
        // items has four elements, 0 to 3. The check comes before the array is touched, and a
        // refused index leaves out unset.
        if (index < 0 || index > 3) return E_INVALIDARG;
        *out = SysAllocString(std::u16string_view(items[index]));
        return S_OK;
    }
    HRESULT put_Item(LONG index, BSTR v) noexcept override {
        // Same range as the get, so an index that can be written can also be read back.
        if (index < 0 || index > 3) return E_INVALIDARG;
        items[index] = BstrToU16(v);
        return S_OK;
    }
    HRESULT Add(LONG a, LONG b, VARIANT c, LONG* out) noexcept override {
        // Frees what an earlier Add left behind. The argument c itself belongs to the caller and
        // is copied, so lastC can still be read after the call's arguments are gone.
        VariantClear(&lastC);
        VariantCopy(&lastC, &c);
        // Weighted, so that a change of argument order shows.
        *out = a * 100 + b * 10 + (c.vt == VT_I4 ? c.lVal : 0);
        return S_OK;
    }
    // The old value is taken before the addition; the other way round, old would report the new
    // one. With 10 and 5 the result is 10 and the counter 15.
    HRESULT Bump(LONG* counter, LONG by, LONG* old) noexcept override {
        *old = *counter;
        *counter += by;
        return S_OK;
    }
    // The argument becomes the method's own HRESULT, so a test can choose the failure the
    // dispatcher has to pass on.
    HRESULT Fail(LONG code) noexcept override { return HRESULT(code); }
    HRESULT get_Stamp(DATE* out) noexcept override {
        *out = 45000.5;
        return S_OK;
    }
    HRESULT CountOf(IDispatch* other, LONG* out) noexcept override {
        // Stored without AddRef, so the pointer is good for comparing addresses only.
        lastOther = other;
        *out = other ? 1 : 0;
        return S_OK;
    }
    HRESULT ValueOf(ITestThing* other, BSTR* out) noexcept override {
        // A null object is allowed and gets a text of its own, which tells it from an object with
        // an empty value.
        if (!other) {
            *out = SysAllocString(u"(none)");
            return S_OK;
        }
        return other->get_Value(out);
    }
    HRESULT get_Self(ITestThing** out) noexcept override {
        // The result carries a reference that the receiver must release.
        AddRef();
        *out = this;
        return S_OK;
    }
    HRESULT LoadFrom(LONG address) noexcept override {
        loadedFrom = address;
        return S_OK;
    }
    // VariantCopy gives the result its own string or array, so argument and result can be cleared
    // separately.
    HRESULT Echo(VARIANT any, VARIANT* out) noexcept override { return VariantCopy(out, &any); }
    HRESULT Half(SHORT number, LONG* out) noexcept override {
        *out = number / 2;
        return S_OK;
    }
    // Writes 7 into element 0 of the array `list` holds, then tries to
    // replace the array with a text; answers the type it was given.
    HRESULT Fill(VARIANT* list, LONG* out) noexcept override {
        // Wants a VARIANT that directly holds an array. The pointer test matters because the
        // VT_ARRAY bit can be set with no array behind it.
        if (!(list->vt & VT_ARRAY) || !list->parray) return E_INVALIDARG;
        *out = list->vt;
        LONG at = 0;
        VARIANT seven;
        VariantInit(&seven);
        seven.vt = VT_I4;
        seven.lVal = 7;
        // The array stores a copy of seven, which may then go out of scope.
        HRESULT hr = SafeArrayPutElement(list->parray, &at, &seven);
        if (FAILED(hr)) return hr;
        // VariantClear fails while the array is locked. In that case list keeps its array, the 7
        // stays in it and the method still succeeds; only a cleared variable gets the new text.
        if (SUCCEEDED(VariantClear(list))) {
            list->vt = VT_BSTR;
            list->bstrVal = SysAllocString(u"replaced");
        }
        return S_OK;
    }
};

// An IDispatch that is not an ITestThing.
class PlainDispatch final : public IDispatch {
public:
    ULONG refs = 1;
    HRESULT QueryInterface(REFIID iid, void** ppv) noexcept override {
        // ITestThing is not among the answers, which is what makes this object an unfit argument
        // for ValueOf.
        if (iid == IID_IUnknown || iid == IID_IDispatch) {
            *ppv = static_cast<IDispatch*>(this);
            ++refs;
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() noexcept override { return ++refs; }
    ULONG Release() noexcept override { return --refs; }
    // Being passed as an argument takes only the three IUnknown methods above; this one and those
    // below refuse.
    HRESULT GetTypeInfoCount(UINT*) noexcept override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) noexcept override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) noexcept override {
        return E_NOTIMPL;
    }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                   UINT*) noexcept override {
        return E_NOTIMPL;
    }
};

// Arguments in call order, laid out as DISPPARAMS wants them (named ones
// first, then the positional ones last to first). Owns the values.
class Args {
public:
    // Positional 1, 2 with a value x named 5 gives rgvarg {x, 2, 1} and the ids {5}. The values
    // are taken over as they are, not copied, so a VARIANT handed in here must not be cleared by
    // the caller.
    Args(std::initializer_list<VARIANT> positional,
         std::initializer_list<std::pair<DISPID, VARIANT>> named = {}) {
        for (const auto& [id, v] : named) {
            m_ids.push_back(id);
            m_values.push_back(v);
        }
        for (auto it = std::rbegin(positional); it != std::rend(positional); ++it)
            m_values.push_back(*it);
        // The pointers are taken only after both vectors are filled, since push_back may move
        // their contents. An empty list gives null with a count of 0.
        m_dp.rgvarg = m_values.empty() ? nullptr : m_values.data();
        m_dp.rgdispidNamedArgs = m_ids.empty() ? nullptr : m_ids.data();
        m_dp.cArgs = UINT(m_values.size());
        m_dp.cNamedArgs = UINT(m_ids.size());
    }
    ~Args() {
        // For a VT_BYREF value this only drops the pointer; the variable behind it stays with the
        // test.
        for (VARIANT& v : m_values) VariantClear(&v);
    }
    // A copy would clear the same strings and objects a second time, and its m_dp would still
    // point into the vectors of the first.
    Args(const Args&) = delete;
    Args& operator=(const Args&) = delete;
    // Lets a test write &args where a DISPPARAMS pointer is expected. The address of the Args
    // object itself is not available this way.
    DISPPARAMS* operator&() { return &m_dp; }

private:
    std::vector<VARIANT> m_values;
    // Entry i names m_values[i]; the values beyond the last id are positional.
    std::vector<DISPID> m_ids;
    DISPPARAMS m_dp{};
};

inline VARIANT I4(LONG n) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = n;
    return v;
}
inline VARIANT R8(double d) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_R8;
    v.dblVal = d;
    return v;
}
inline VARIANT Bool(bool b) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BOOL;
    // VARIANT_TRUE is -1 and not 1, so the C++ bool cannot be stored directly.
    v.boolVal = b ? VARIANT_TRUE : VARIANT_FALSE;
    return v;
}
// Allocates a new string that whoever receives the VARIANT must clear, normally Args.
inline VARIANT Str(std::u16string_view s) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(s);
    return v;
}
// VT_NULL is a value that was given and is null, unlike VT_EMPTY, which VariantInit leaves.
inline VARIANT Null() {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_NULL;
    return v;
}
inline VARIANT Missing() {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_ERROR;
    // This code is the COM convention for an optional argument the caller left out.
    v.scode = DISP_E_PARAMNOTFOUND;
    return v;
}
// Borrows p: the variable must have the type vt says and outlive the call, because the callee
// writes through this pointer.
inline VARIANT Ref(VARTYPE vt, void* p) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VARTYPE(VT_BYREF | vt);
    v.byref = p;
    return v;
}
// Holds a reference of its own (Args releases it).
inline VARIANT Disp(IDispatch* d) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_DISPATCH;
    v.pdispVal = d;
    if (d) d->AddRef();
    return v;
}
// Works as Disp does, with a reference of its own, but hands over an IUnknown, so the dispatcher
// has to ask for the interface it needs.
inline VARIANT Unk(IUnknown* u) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_UNKNOWN;
    v.punkVal = u;
    if (u) u->AddRef();
    return v;
}

// A VARIANT result that clears itself.
struct Result {
    VARIANT v;
    // The VARIANT has to be valid even if the call never writes it, as the destructor clears it
    // regardless.
    Result() { VariantInit(&v); }
    ~Result() { VariantClear(&v); }
    VARIANT* operator&() { return &v; }
    // For a result that is not text the placeholder makes the comparison fail with a readable
    // message, where reading bstrVal would follow a number as a pointer.
    std::u16string Text() const { return v.vt == VT_BSTR ? BstrToU16(v.bstrVal) : u"<not text>"; }
};
