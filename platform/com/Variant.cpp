// VARIANT lifetime: init, clear, copy. A VARIANT owns its BSTR, its SAFEARRAY
// and one reference on its object; VT_BYREF values own nothing.
#include "platform/com/Variant.h"
#include "platform/com/VariantTypes.h"

#include <cstring>

namespace {

bool isValid(VARTYPE vt) noexcept {
    VARTYPE base = vt & VT_TYPEMASK;
    if (vt & ~(VT_TYPEMASK | VT_ARRAY | VT_BYREF)) return false;
    if (vt & (VT_ARRAY | VT_BYREF)) {
        if (base == VT_EMPTY || base == VT_NULL) return false;
        return base == VT_VARIANT || IsVariantValueType(base);
    }
    return IsVariantValueType(base);
}

// Copies a by-value (non-BYREF) src into uninitialised *dest.
HRESULT copyValue(VARIANT* dest, const VARIANT* src) noexcept {
    VARIANT tmp;
    std::memcpy(&tmp, src, sizeof tmp);
    if (src->vt & VT_ARRAY) {
        tmp.parray = nullptr;
        if (src->parray) {
            HRESULT hr = SafeArrayCopy(src->parray, &tmp.parray);
            if (FAILED(hr)) return hr;
        }
    } else if (src->vt == VT_BSTR) {
        if (src->bstrVal) {
            tmp.bstrVal = SysAllocStringByteLen(reinterpret_cast<const char*>(src->bstrVal),
                                                SysStringByteLen(src->bstrVal));
            if (!tmp.bstrVal) return E_OUTOFMEMORY;
        }
    } else if (src->vt == VT_UNKNOWN || src->vt == VT_DISPATCH) {
        if (src->punkVal) src->punkVal->AddRef();
    }
    std::memcpy(dest, &tmp, sizeof tmp);
    return S_OK;
}

}  // namespace

void VariantInit(VARIANT* v) noexcept {
    if (!v) return;
    v->vt = VT_EMPTY;
    v->wReserved1 = v->wReserved2 = v->wReserved3 = 0;
    v->m_raw[0] = v->m_raw[1] = 0;
}

HRESULT VariantClear(VARIANT* v) noexcept {
    if (!v) return E_INVALIDARG;
    if (!isValid(v->vt)) return DISP_E_BADVARTYPE;
    if (v->vt & VT_BYREF) {
        VariantInit(v);
        return S_OK;
    }
    if (v->vt == VT_BSTR) {
        BSTR b = v->bstrVal;
        VariantInit(v);
        SysFreeString(b);
        return S_OK;
    }
    if ((v->vt & VT_ARRAY) && v->parray && v->parray->cLocks) return DISP_E_ARRAYISLOCKED;
    // The value leaves v before it is released: releasing an object may run
    // code that reaches v again (clears or refills it), and must find it empty.
    VARIANT old;
    std::memcpy(&old, v, sizeof old);
    VariantInit(v);
    if (old.vt & VT_ARRAY) {
        if (old.parray) SafeArrayDestroy(old.parray);
    } else if (old.vt == VT_BSTR) {
        SysFreeString(old.bstrVal);
    } else if (old.vt == VT_UNKNOWN || old.vt == VT_DISPATCH) {
        if (old.punkVal) old.punkVal->Release();
    }
    return S_OK;
}

HRESULT VariantCopy(VARIANT* dest, const VARIANT* src) noexcept {
    if (!dest || !src) return E_INVALIDARG;
    if (dest == src) return S_OK;
    if (!isValid(src->vt)) return DISP_E_BADVARTYPE;
    // Copy first: src may live inside what dest owns (an element of dest's array).
    VARIANT tmp;
    if (src->vt & VT_BYREF) {
        std::memcpy(&tmp, src, sizeof tmp);
    } else {
        HRESULT hr = copyValue(&tmp, src);
        if (FAILED(hr)) return hr;
    }
    HRESULT hr = VariantClear(dest);
    if (FAILED(hr)) {
        VariantClear(&tmp);
        return hr;
    }
    std::memcpy(dest, &tmp, sizeof tmp);
    return S_OK;
}

HRESULT VariantCopyInd(VARIANT* dest, const VARIANT* src) noexcept {
    if (!dest || !src) return E_INVALIDARG;
    if (!isValid(src->vt)) return DISP_E_BADVARTYPE;
    if (!(src->vt & VT_BYREF)) return VariantCopy(dest, src);
    if (!src->byref) return E_INVALIDARG;
    VARTYPE vt = src->vt & ~VT_BYREF;
    VARIANT view;
    VariantInit(&view);
    if (vt == VT_VARIANT) {
        const VARIANT* inner = src->pvarVal;
        // A variant reference may itself hold one more reference, no further.
        if (inner->vt & VT_BYREF) {
            if ((inner->vt & ~VT_BYREF) == VT_VARIANT) return E_INVALIDARG;
            return VariantCopyInd(dest, inner);
        }
        std::memcpy(&view, inner, sizeof view);
    } else {
        view.vt = vt;
        if (vt & VT_ARRAY) {
            view.parray = *src->pparray;
        } else {
            switch (vt) {
            case VT_I1:
            case VT_UI1: std::memcpy(&view.m_raw[0], src->byref, 1); break;
            case VT_I2:
            case VT_UI2:
            case VT_BOOL: std::memcpy(&view.m_raw[0], src->byref, 2); break;
            case VT_I4:
            case VT_UI4:
            case VT_INT:
            case VT_UINT:
            case VT_R4:
            case VT_ERROR: std::memcpy(&view.m_raw[0], src->byref, 4); break;
            case VT_DECIMAL:
                // A DECIMAL fills the whole VARIANT, its first word over vt.
                std::memcpy(&view, src->byref, sizeof view);
                view.vt = VT_DECIMAL;
                break;
            default:  // 8-byte values and pointers
                std::memcpy(&view.m_raw[0], src->byref, 8);
                break;
            }
        }
    }
    VARIANT tmp;
    HRESULT hr = copyValue(&tmp, &view);
    if (FAILED(hr)) return hr;
    if (dest != src) {
        hr = VariantClear(dest);
        if (FAILED(hr)) {
            VariantClear(&tmp);
            return hr;
        }
    }
    // In place (dest == src) the reference is simply replaced: it owned nothing.
    std::memcpy(dest, &tmp, sizeof tmp);
    return S_OK;
}

bool IsVariantValueType(VARTYPE t) noexcept {
    switch (t) {
    case VT_EMPTY:
    case VT_NULL:
    case VT_I2:
    case VT_I4:
    case VT_R4:
    case VT_R8:
    case VT_CY:
    case VT_DATE:
    case VT_BSTR:
    case VT_DISPATCH:
    case VT_ERROR:
    case VT_BOOL:
    case VT_UNKNOWN:
    case VT_DECIMAL:
    case VT_I1:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_I8:
    case VT_UI8:
    case VT_INT:
    case VT_UINT: return true;
    default: return false;
    }
}
