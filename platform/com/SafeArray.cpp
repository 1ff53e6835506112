// SAFEARRAY: a descriptor (with cDims bounds, rightmost dimension first) and a
// separately allocated block of cbElements * (product of cElements) bytes in
// which the leftmost index varies fastest. Arrays of BSTR, VARIANT and
// interface pointers own their elements: destroy frees or releases them, copy
// and Get/PutElement copy them.
//
// Every size is computed with overflow checks and bounded to 32 bits, as the
// descriptor's counts are; an upper bound must also fit in a LONG.
#include "platform/com/Variant.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

constexpr uint64_t kMaxBytes = 0xFFFFFFFFull;
constexpr ULONG kMaxLocks = 0xFFFF;

ULONG elementSize(VARTYPE vt) {
    switch (vt) {
    case VT_I1:
    case VT_UI1: return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL: return 2;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_ERROR: return 4;
    case VT_I8:
    case VT_UI8:
    case VT_R8:
    case VT_CY:
    case VT_DATE: return 8;
    case VT_BSTR:
    case VT_UNKNOWN:
    case VT_DISPATCH: return sizeof(void*);
    case VT_VARIANT: return sizeof(VARIANT);
    case VT_DECIMAL: return 16;
    default: return 0;
    }
}

USHORT featuresOf(VARTYPE vt) {
    switch (vt) {
    case VT_BSTR: return FADF_HAVEVARTYPE | FADF_BSTR;
    case VT_UNKNOWN: return FADF_HAVEVARTYPE | FADF_UNKNOWN;
    case VT_DISPATCH: return FADF_HAVEVARTYPE | FADF_DISPATCH;
    case VT_VARIANT: return FADF_HAVEVARTYPE | FADF_VARIANT;
    default: return FADF_HAVEVARTYPE;
    }
}

bool boundOk(const SAFEARRAYBOUND& b) {
    return int64_t(b.lLbound) + int64_t(b.cElements) - 1 <= INT32_MAX;
}

// Element count of the array's bounds, false on overflow.
bool countOf(UINT dims, const SAFEARRAYBOUND* bounds, ULONG elemSize, uint64_t* count) {
    uint64_t n = 1;
    for (UINT k = 0; k < dims; ++k) {
        if (!boundOk(bounds[k])) return false;
        if (__builtin_mul_overflow(n, uint64_t(bounds[k].cElements), &n)) return false;
        if (n > kMaxBytes) return false;
    }
    uint64_t bytes;
    if (__builtin_mul_overflow(n, uint64_t(elemSize), &bytes) || bytes > kMaxBytes) return false;
    *count = n;
    return true;
}

uint64_t totalCount(const SAFEARRAY* psa) {
    uint64_t n = 1;
    for (UINT k = 0; k < psa->cDims; ++k) n *= psa->rgsabound[k].cElements;
    return n;
}

size_t descriptorSize(UINT dims) {
    return offsetof(SAFEARRAY, rgsabound) + sizeof(SAFEARRAYBOUND) * dims;
}

// Releases elements [from, to) of data laid out as psa's. Each element is
// emptied before its value is released, as releasing an object may run code
// that reads or changes the array.
void releaseData(const SAFEARRAY* psa, void* data, uint64_t from, uint64_t to) {
    if (!data) return;
    USHORT features = psa->fFeatures;
    ULONG size = psa->cbElements;
    char* base = static_cast<char*>(data);
    for (uint64_t k = from; k < to; ++k) {
        void* p = base + k * size;
        if (features & FADF_BSTR) {
            BSTR* b = static_cast<BSTR*>(p);
            BSTR old = *b;
            *b = nullptr;
            SysFreeString(old);
        } else if (features & (FADF_UNKNOWN | FADF_DISPATCH)) {
            IUnknown** u = static_cast<IUnknown**>(p);
            IUnknown* old = *u;
            *u = nullptr;
            if (old) old->Release();
        } else if (features & FADF_VARIANT) {
            VariantClear(static_cast<VARIANT*>(p));
        }
    }
}

bool holdsReferences(const SAFEARRAY* psa) {
    return psa->fFeatures & (FADF_BSTR | FADF_UNKNOWN | FADF_DISPATCH | FADF_VARIANT);
}

// Releases elements [from, to) of the array's data.
void releaseElements(SAFEARRAY* psa, uint64_t from, uint64_t to) {
    releaseData(psa, psa->pvData, from, to);
}

BSTR copyBstr(BSTR s, bool* ok) {
    *ok = true;
    if (!s) return nullptr;
    BSTR c = SysAllocStringByteLen(reinterpret_cast<const char*>(s), SysStringByteLen(s));
    *ok = c != nullptr;
    return c;
}

// Copies one element into uninitialised storage.
HRESULT copyElement(const SAFEARRAY* psa, const void* from, void* to) {
    if (psa->fFeatures & FADF_BSTR) {
        bool ok;
        *static_cast<BSTR*>(to) = copyBstr(*static_cast<const BSTR*>(from), &ok);
        return ok ? S_OK : E_OUTOFMEMORY;
    }
    if (psa->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) {
        IUnknown* u = *static_cast<IUnknown* const*>(from);
        if (u) u->AddRef();
        *static_cast<IUnknown**>(to) = u;
        return S_OK;
    }
    if (psa->fFeatures & FADF_VARIANT) {
        VARIANT* v = static_cast<VARIANT*>(to);
        VariantInit(v);
        return VariantCopy(v, static_cast<const VARIANT*>(from));
    }
    std::memcpy(to, from, psa->cbElements);
    return S_OK;
}

SAFEARRAY* allocate(VARTYPE vt, UINT dims, const SAFEARRAYBOUND* bounds) {
    ULONG size = elementSize(vt);
    uint64_t count;
    if (!size || dims == 0 || dims > 0xFFFF || !bounds || !countOf(dims, bounds, size, &count))
        return nullptr;
    auto* psa = static_cast<SAFEARRAY*>(std::calloc(1, descriptorSize(dims)));
    if (!psa) return nullptr;
    psa->cDims = USHORT(dims);
    psa->fFeatures = featuresOf(vt);
    psa->cbElements = size;
    psa->vt = vt;
    // bounds arrive leftmost first; rgsabound keeps them rightmost first.
    for (UINT k = 0; k < dims; ++k) psa->rgsabound[dims - 1 - k] = bounds[k];
    if (count) {
        psa->pvData = std::calloc(size_t(count), size);
        if (!psa->pvData) {
            std::free(psa);
            return nullptr;
        }
    }
    return psa;
}

}  // namespace

SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT dims, const SAFEARRAYBOUND* bounds) noexcept {
    return allocate(vt, dims, bounds);
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lbound, ULONG elements) noexcept {
    SAFEARRAYBOUND b{elements, lbound};
    return allocate(vt, 1, &b);
}

HRESULT SafeArrayDestroy(SAFEARRAY* psa) noexcept {
    if (!psa) return S_OK;
    if (psa->cLocks) return DISP_E_ARRAYISLOCKED;
    releaseElements(psa, 0, totalCount(psa));
    // Static and automatic arrays belong to whoever declared them.
    if (!(psa->fFeatures & (FADF_STATIC | FADF_AUTO))) {
        std::free(psa->pvData);
        std::free(psa);
    }
    return S_OK;
}

HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** out) noexcept {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    if (!psa) return S_OK;
    uint64_t count;
    if (!countOf(psa->cDims, psa->rgsabound, psa->cbElements, &count)) return E_INVALIDARG;
    auto* copy = static_cast<SAFEARRAY*>(std::calloc(1, descriptorSize(psa->cDims)));
    if (!copy) return E_OUTOFMEMORY;
    std::memcpy(copy, psa, descriptorSize(psa->cDims));
    copy->cLocks = 0;
    copy->pvData = nullptr;
    // The copy is ours to free, whatever the source's storage was.
    copy->fFeatures &= USHORT(~(FADF_STATIC | FADF_AUTO));
    if (count && psa->pvData) {
        copy->pvData = std::calloc(size_t(count), psa->cbElements);
        if (!copy->pvData) {
            std::free(copy);
            return E_OUTOFMEMORY;
        }
        const char* from = static_cast<const char*>(psa->pvData);
        char* to = static_cast<char*>(copy->pvData);
        for (uint64_t k = 0; k < count; ++k) {
            HRESULT hr = copyElement(psa, from + k * psa->cbElements, to + k * psa->cbElements);
            if (FAILED(hr)) {
                releaseElements(copy, 0, k);
                std::free(copy->pvData);
                std::free(copy);
                return hr;
            }
        }
    }
    *out = copy;
    return S_OK;
}

UINT SafeArrayGetDim(SAFEARRAY* psa) noexcept { return psa ? psa->cDims : 0; }

UINT SafeArrayGetElemsize(SAFEARRAY* psa) noexcept { return psa ? psa->cbElements : 0; }

HRESULT SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* vt) noexcept {
    if (!psa || !vt) return E_INVALIDARG;
    *vt = psa->vt;
    return S_OK;
}

HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT dim, LONG* out) noexcept {
    if (!psa || !out) return E_INVALIDARG;
    if (dim < 1 || dim > psa->cDims) return DISP_E_BADINDEX;
    *out = psa->rgsabound[psa->cDims - dim].lLbound;
    return S_OK;
}

HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT dim, LONG* out) noexcept {
    if (!psa || !out) return E_INVALIDARG;
    if (dim < 1 || dim > psa->cDims) return DISP_E_BADINDEX;
    const SAFEARRAYBOUND& b = psa->rgsabound[psa->cDims - dim];
    *out = LONG(int64_t(b.lLbound) + int64_t(b.cElements) - 1);
    return S_OK;
}

HRESULT SafeArrayLock(SAFEARRAY* psa) noexcept {
    if (!psa) return E_INVALIDARG;
    if (psa->cLocks >= kMaxLocks) return E_UNEXPECTED;
    ++psa->cLocks;
    return S_OK;
}

HRESULT SafeArrayUnlock(SAFEARRAY* psa) noexcept {
    if (!psa) return E_INVALIDARG;
    if (psa->cLocks == 0) return E_UNEXPECTED;
    --psa->cLocks;
    return S_OK;
}

HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** data) noexcept {
    if (!psa || !data) return E_INVALIDARG;
    HRESULT hr = SafeArrayLock(psa);
    if (FAILED(hr)) return hr;
    *data = psa->pvData;
    return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* psa) noexcept { return SafeArrayUnlock(psa); }

HRESULT SafeArrayPtrOfIndex(SAFEARRAY* psa, const LONG* indices, void** out) noexcept {
    if (!psa || !indices || !out) return E_INVALIDARG;
    uint64_t offset = 0, stride = 1;
    // indices[0] is the leftmost dimension, kept in rgsabound[cDims - 1].
    for (UINT k = 0; k < psa->cDims; ++k) {
        const SAFEARRAYBOUND& b = psa->rgsabound[psa->cDims - 1 - k];
        int64_t rel = int64_t(indices[k]) - b.lLbound;
        if (rel < 0 || rel >= int64_t(b.cElements)) return DISP_E_BADINDEX;
        offset += uint64_t(rel) * stride;
        stride *= b.cElements;
    }
    if (!psa->pvData) return DISP_E_BADINDEX;
    *out = static_cast<char*>(psa->pvData) + offset * psa->cbElements;
    return S_OK;
}

// out receives a copy: a new BSTR, an AddRef'd pointer, a VARIANT copied into
// storage that is taken as empty, or the element's bytes.
HRESULT SafeArrayGetElement(SAFEARRAY* psa, const LONG* indices, void* out) noexcept {
    if (!psa || !indices || !out) return E_INVALIDARG;
    void* p;
    HRESULT hr = SafeArrayPtrOfIndex(psa, indices, &p);
    if (FAILED(hr)) return hr;
    hr = SafeArrayLock(psa);
    if (FAILED(hr)) return hr;
    hr = copyElement(psa, p, out);
    SafeArrayUnlock(psa);
    return hr;
}

// For BSTR, VT_UNKNOWN and VT_DISPATCH arrays `in` is the BSTR or interface
// pointer itself; for every other type it points at the value (a VARIANT for
// VT_VARIANT arrays). The element's old value is released.
HRESULT SafeArrayPutElement(SAFEARRAY* psa, const LONG* indices, const void* in) noexcept {
    if (!psa || !indices) return E_INVALIDARG;
    bool byValue = psa->fFeatures & (FADF_BSTR | FADF_UNKNOWN | FADF_DISPATCH);
    if (!in && !byValue) return E_INVALIDARG;
    void* p;
    HRESULT hr = SafeArrayPtrOfIndex(psa, indices, &p);
    if (FAILED(hr)) return hr;
    hr = SafeArrayLock(psa);
    if (FAILED(hr)) return hr;
    if (psa->fFeatures & FADF_BSTR) {
        bool ok;
        BSTR fresh = copyBstr(static_cast<BSTR>(const_cast<void*>(in)), &ok);
        if (ok) {
            SysFreeString(*static_cast<BSTR*>(p));
            *static_cast<BSTR*>(p) = fresh;
        } else {
            hr = E_OUTOFMEMORY;
        }
    } else if (psa->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) {
        auto* fresh = static_cast<IUnknown*>(const_cast<void*>(in));
        if (fresh) fresh->AddRef();
        IUnknown*& slot = *static_cast<IUnknown**>(p);
        if (slot) slot->Release();
        slot = fresh;
    } else if (psa->fFeatures & FADF_VARIANT) {
        hr = VariantCopy(static_cast<VARIANT*>(p), static_cast<const VARIANT*>(in));
    } else {
        std::memmove(p, in, psa->cbElements);
    }
    SafeArrayUnlock(psa);
    return hr;
}

HRESULT SafeArrayRedim(SAFEARRAY* psa, const SAFEARRAYBOUND* newBound) noexcept {
    if (!psa || !newBound) return E_INVALIDARG;
    if (psa->cLocks || (psa->fFeatures & (FADF_FIXEDSIZE | FADF_STATIC | FADF_AUTO)))
        return DISP_E_ARRAYISLOCKED;
    // The rightmost dimension is rgsabound[0]; the others give the block that
    // one step of it spans.
    uint64_t oldCount = totalCount(psa);
    uint64_t block = 1;
    for (UINT k = 1; k < psa->cDims; ++k) block *= psa->rgsabound[k].cElements;
    if (!boundOk(*newBound)) return E_INVALIDARG;
    uint64_t newCount, bytes;
    if (__builtin_mul_overflow(block, uint64_t(newBound->cElements), &newCount) ||
        __builtin_mul_overflow(newCount, uint64_t(psa->cbElements), &bytes) || bytes > kMaxBytes)
        return E_OUTOFMEMORY;
    // Elements cut off leave the array before they are released: releasing
    // one may run code that resizes or reads this same array.
    void* cut = nullptr;
    if (newCount < oldCount && psa->pvData && holdsReferences(psa)) {
        size_t cutBytes = size_t((oldCount - newCount) * psa->cbElements);
        cut = std::malloc(cutBytes);
        if (!cut) return E_OUTOFMEMORY;
        char* from = static_cast<char*>(psa->pvData) + newCount * psa->cbElements;
        std::memcpy(cut, from, cutBytes);
        std::memset(from, 0, cutBytes);
    }
    if (newCount == 0) {
        std::free(psa->pvData);
        psa->pvData = nullptr;
    } else if (newCount != oldCount) {
        void* data = std::realloc(psa->pvData, size_t(bytes));
        if (data) {
            if (newCount > oldCount)
                std::memset(static_cast<char*>(data) + oldCount * psa->cbElements, 0,
                            size_t((newCount - oldCount) * psa->cbElements));
            psa->pvData = data;
        } else if (newCount > oldCount) {
            return E_OUTOFMEMORY;
        }
        // A smaller block that could not be had: the old one serves, its tail empty.
    }
    psa->rgsabound[0] = *newBound;
    if (cut) {
        SAFEARRAY layout = *psa;
        releaseData(&layout, cut, 0, oldCount - newCount);
        std::free(cut);
    }
    return S_OK;
}
