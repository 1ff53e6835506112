/*
 * Base for objects implemented in C++: it answers IDispatch from the table members() returns and
 * passes the work to Call(), turning its exceptions into HRESULTs so that none crosses the COM
 * boundary. A private interface ID lets AsNative tell these objects from foreign ones.
 */
#include "platform/vbscript/NativeObject.h"

#include "platform/vbscript/Lexer.h"

namespace vbs {
namespace {
const IID IID_VbsNative =
    ORDL_GUID(0x2B8E4C61, 0x0A7D, 0x4F3E, 0x8C, 0x55, 0x1E, 0x93, 0x6A, 0x0D, 0x27, 0xB4);
}  // namespace

HRESULT NativeObject::QueryInterface(REFIID riid, void** ppv) noexcept {
    if (ppv && riid == IID_VbsNative) {
        *ppv = static_cast<IDispatch*>(this);
        AddRef();
        return S_OK;
    }
    return CUnknownImpl<NativeObject, IDispatch>::QueryInterface(riid, ppv);
}

HRESULT NativeObject::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID,
                                    DISPID* ids) noexcept {
    if (!names || !ids || !count) return E_INVALIDARG;
    // Only names[0] is a member name; further ones would name arguments, which are not supported,
    // so they stay DISPID_UNKNOWN and the call fails even when ids[0] is found.
    for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
    try {
        std::u16string n = LowerName(names[0] ? names[0] : u"");
        for (const Member& m : members()) {
            if (n == m.lower) {
                ids[0] = m.id;
                return count > 1 ? DISP_E_UNKNOWNNAME : S_OK;
            }
        }
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    return DISP_E_UNKNOWNNAME;
}

HRESULT NativeObject::Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* dp, VARIANT* result,
                             EXCEPINFO* excep, UINT*) noexcept {
    try {
        UINT n = dp ? dp->cArgs : 0;
        bool put = flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF);
        std::vector<const VARIANT*> args;
        const VARIANT* value = nullptr;
        UINT first = 0;
        if (put) {
            if (n < 1) return DISP_E_BADPARAMCOUNT;
            value = &Deref(dp->rgvarg[0]);
            first = 1;
        }
        // DISPPARAMS holds arguments last to first, so this restores call order. For a put with
        // three entries, args gets entries 2 and 1, and entry 0 is the assigned value.
        for (UINT i = n; i-- > first;) args.push_back(&Deref(dp->rgvarg[i]));
        Var r = Call(id, flags, args, value);
        // Written only after Call() has returned, so a failing member leaves result untouched.
        if (result) {
            VariantClear(result);
            *result = r.detach();
        }
        return S_OK;
    } catch (const ScriptError& e) {
        // Errors raised on purpose keep their details and skip these shortcuts, even with the same
        // number.
        if (e.number == kErrNoMember && !e.fromRaise) return DISP_E_MEMBERNOTFOUND;
        if (e.number == kErrWrongArgs && !e.fromRaise) return DISP_E_BADPARAMCOUNT;
        FillExcepInfo(excep, e, std::u16string_view(kRuntimeSource));
        return DISP_E_EXCEPTION;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

const NativeObject::Member* NativeObject::FindMember(std::u16string_view lower) const noexcept {
    for (const Member& m : members())
        if (lower == m.lower) return &m;
    return nullptr;
}

const NativeObject::Member* NativeObject::MemberOf(DISPID id) const noexcept {
    for (const Member& m : members())
        if (m.id == id) return &m;
    return nullptr;
}

// No AddRef here: the caller's reference passes to the Var.
Var WrapObject(NativeObject* object) {
    Var r;
    r.vt = VT_DISPATCH;
    r.pdispVal = object;
    return r;
}

NativeObject* AsNative(const VARIANT& v0) noexcept {
    const VARIANT& v = Deref(v0);
    if (v.vt != VT_DISPATCH || !v.pdispVal) return nullptr;
    void* p = nullptr;
    if (FAILED(v.pdispVal->QueryInterface(IID_VbsNative, &p)) || !p) return nullptr;
    auto* o = static_cast<NativeObject*>(static_cast<IDispatch*>(p));
    // The returned pointer is borrowed: it is good only while v0 still holds the object.
    o->Release();
    return o;
}

}  // namespace vbs
