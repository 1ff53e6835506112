// Late-bound calls as a script makes them: the member is found by name with
// GetIDsOfNames, then Invoke gets the arguments in reverse order (a property
// put names its value DISPID_PROPERTYPUT). No EXCEPINFO is passed, so a
// member's failure comes back as the call's result.
#pragma once

#include "core/interfaces/TypeLibrary.h"
#include "platform/com/Dispatch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// A VARIANT that clears itself.
struct Var {
    Var() { VariantInit(&v); }
    Var(int32_t n) : Var() {
        v.vt = VT_I4;
        v.lVal = n;
    }                                 // NOLINT: argument lists
    Var(const char16_t* s) : Var() {  // NOLINT
        v.vt = VT_BSTR;
        v.bstrVal = SysAllocString(s);
    }
    Var(const Var& o) : Var() { VariantCopy(&v, &o.v); }
    Var& operator=(const Var& o) {
        if (this != &o) VariantCopy(&v, &o.v);
        return *this;
    }
    ~Var() { VariantClear(&v); }
    VARIANT v;
};

inline HRESULT ScriptInvoke(IDispatch* obj, const char16_t* name, WORD flags,
                            const std::vector<Var>& args, Var* result = nullptr) {
    DISPID id = DISPID_UNKNOWN;
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    HRESULT hr = obj->GetIDsOfNames(IID_NULL, names, 1, kOrdlTypeLibLcid, &id);
    if (FAILED(hr)) return hr;
    std::vector<VARIANT> rev;
    for (auto it = args.rbegin(); it != args.rend(); ++it) rev.push_back(it->v);
    DISPID putId = DISPID_PROPERTYPUT;
    DISPPARAMS dp{rev.empty() ? nullptr : rev.data(), nullptr, UINT(rev.size()), 0};
    if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
        dp.rgdispidNamedArgs = &putId;
        dp.cNamedArgs = 1;
    }
    Var local;
    Var* out = result ? result : &local;
    VariantClear(&out->v);
    UINT argErr = 0;
    return obj->Invoke(id, IID_NULL, kOrdlTypeLibLcid, flags, &dp, &out->v, nullptr, &argErr);
}

inline HRESULT ScriptGet(IDispatch* obj, const char16_t* name, Var* result,
                         const std::vector<Var>& args = {}) {
    return ScriptInvoke(obj, name, DISPATCH_PROPERTYGET, args, result);
}
inline HRESULT ScriptCall(IDispatch* obj, const char16_t* name, const std::vector<Var>& args,
                          Var* result = nullptr) {
    return ScriptInvoke(obj, name, DISPATCH_METHOD, args, result);
}
inline HRESULT ScriptPut(IDispatch* obj, const char16_t* name, std::vector<Var> args) {
    return ScriptInvoke(obj, name, DISPATCH_PROPERTYPUT, args);
}

// The object a result holds (VT_DISPATCH), AddRef'd, or nullptr.
inline IDispatch* ObjectOf(const Var& r) {
    if (r.v.vt != VT_DISPATCH || !r.v.pdispVal) return nullptr;
    r.v.pdispVal->AddRef();
    return r.v.pdispVal;
}

inline std::u16string TextOf(const Var& r) {
    return r.v.vt == VT_BSTR && r.v.bstrVal ? std::u16string(r.v.bstrVal) : std::u16string();
}

// An IEnumVARIANT from a _NewEnum result.
inline IEnumVARIANT* EnumOf(const Var& r) {
    if (r.v.vt != VT_UNKNOWN || !r.v.punkVal) return nullptr;
    IEnumVARIANT* e = nullptr;
    if (FAILED(r.v.punkVal->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(&e))))
        return nullptr;
    return e;
}

// Registers the type library once per process (late binding needs it).
inline void RegisterTypeLibraryOnce() {
    static const HRESULT hr = RegisterOrdlTypeLibrary(u"/opt/ordl/bin/ORDL");
    ASSERT_EQ(hr, S_OK);
}
